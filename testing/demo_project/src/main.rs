fn main() {
    println!("hello from the demo");
}
