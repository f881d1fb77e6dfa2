pub mod garden;
pub mod lantern;
