pub fn bench_seats() -> u32 {
    3
}
