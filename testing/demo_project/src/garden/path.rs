// The path from the east gate to the bench.
pub fn path_length() -> u32 {
    42
}
