;; Host test probe: the language byte at offset 0 picks what "highlight" does.
;; Tokens are written at 1024; results of callback checks at 2048.
(module
  (import "env" "is_id_start" (func $start (param i32 i32) (result i32)))
  (import "env" "is_id_continue" (func $cont (param i32 i32) (result i32)))
  (memory (export "memory") 3)
  (func $tok (param $i i32) (param $end i32) (param $style i32)
    (i32.store (i32.add (i32.const 1024) (i32.mul (local.get $i) (i32.const 8))) (local.get $end))
    (i32.store (i32.add (i32.const 1028) (i32.mul (local.get $i) (i32.const 8))) (local.get $style)))
  (func $out (param $j i32) (param $k i32)
    (i32.store align=1 (i32.const 6) (local.get $j))
    (i32.store align=1 (i32.const 10) (local.get $k)))
  (func $recurse (param $x i32) (result i32)
    (i32.add (call $recurse (i32.add (local.get $x) (i32.const 1))) (i32.const 1)))
  (func (export "highlight")
    (local $l i32) (local $n i32)
    (local.set $l (i32.load8_u (i32.const 0)))
    (local.set $n (i32.load align=1 (i32.const 2)))
    ;; 1: no tokens
    (if (i32.eq (local.get $l) (i32.const 1)) (then (call $out (i32.const 0) (i32.const 0)) (return)))
    ;; 2: one token ending between the halves of a surrogate pair, one at 3
    (if (i32.eq (local.get $l) (i32.const 2)) (then
      (call $tok (i32.const 0) (i32.const 1) (i32.const 8))
      (call $tok (i32.const 1) (i32.const 3) (i32.const 3))
      (call $out (i32.const 1024) (i32.const 16)) (return)))
    ;; 3: unstyled, zero-length and styled tokens
    (if (i32.eq (local.get $l) (i32.const 3)) (then
      (call $tok (i32.const 0) (i32.const 2) (i32.const -1))
      (call $tok (i32.const 1) (i32.const 2) (i32.const 5))
      (call $tok (i32.const 2) (i32.const 4) (i32.const 7))
      (call $out (i32.const 1024) (i32.const 24)) (return)))
    ;; 4: token array outside the memory
    (if (i32.eq (local.get $l) (i32.const 4)) (then (call $out (i32.const -16) (i32.const 8)) (return)))
    ;; 5: a token array that is not whole tokens
    (if (i32.eq (local.get $l) (i32.const 5)) (then
      (call $tok (i32.const 0) (i32.const 1) (i32.const 3))
      (call $out (i32.const 1024) (i32.const 12)) (return)))
    ;; 6: an end past the text
    (if (i32.eq (local.get $l) (i32.const 6)) (then
      (call $tok (i32.const 0) (i32.add (local.get $n) (i32.const 1)) (i32.const 3))
      (call $out (i32.const 1024) (i32.const 8)) (return)))
    ;; 7: an end below the previous one
    (if (i32.eq (local.get $l) (i32.const 7)) (then
      (call $tok (i32.const 0) (i32.const 3) (i32.const 3))
      (call $tok (i32.const 1) (i32.const 2) (i32.const 3))
      (call $out (i32.const 1024) (i32.const 16)) (return)))
    ;; 8: unreachable
    (if (i32.eq (local.get $l) (i32.const 8)) (then unreachable))
    ;; 9: the callback on the text's first byte (invalid UTF-8 in the test)
    (if (i32.eq (local.get $l) (i32.const 9)) (then
      (drop (call $start (i32.const 65536) (i32.const 1)))
      (call $out (i32.const 0) (i32.const 0)) (return)))
    ;; 10: the callback on a range outside the memory
    (if (i32.eq (local.get $l) (i32.const 10)) (then
      (drop (call $cont (i32.const -4) (i32.const 4)))
      (call $out (i32.const 0) (i32.const 0)) (return)))
    ;; 11: the callback on an empty range
    (if (i32.eq (local.get $l) (i32.const 11)) (then
      (drop (call $start (i32.const 65536) (i32.const 0)))
      (call $out (i32.const 0) (i32.const 0)) (return)))
    ;; 12: runaway recursion
    (if (i32.eq (local.get $l) (i32.const 12)) (then (drop (call $recurse (i32.const 0)))))
    ;; 13: an out-of-bounds load
    (if (i32.eq (local.get $l) (i32.const 13)) (then (drop (i32.load (i32.const -2)))))
    ;; 14: both callbacks on the whole text; answers at 2048 and 2052
    (if (i32.eq (local.get $l) (i32.const 14)) (then
      (i32.store (i32.const 2048) (call $start (i32.const 65536) (local.get $n)))
      (i32.store (i32.const 2052) (call $cont (i32.const 65536) (local.get $n)))
      (call $out (i32.const 0) (i32.const 0)) (return)))
    ;; 15: what the host wrote: the length at 2048, the byte after the text at 2052
    (if (i32.eq (local.get $l) (i32.const 15)) (then
      (i32.store (i32.const 2048) (local.get $n))
      (i32.store (i32.const 2052) (i32.load8_u (i32.add (i32.const 65536) (local.get $n))))
      (i32.store (i32.const 2056) (i32.load8_u (i32.const 1)))
      (call $out (i32.const 0) (i32.const 0)) (return)))
    ;; otherwise: one token over the whole text in style 3
    (call $tok (i32.const 0) (local.get $n) (i32.const 3))
    (call $out (i32.const 1024) (i32.const 8)))
)
