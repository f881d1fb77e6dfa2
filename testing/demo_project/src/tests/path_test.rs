#[test]
fn path_is_long_enough() {
    assert!(garden::path::path_length() > 10);
}
