pub struct Lantern {
    pub colour: String,
}

impl Lantern {
    pub fn new() -> Self {
        Lantern { colour: "amber".into() }
    }
}
