#!/bin/sh
cargo build --release
