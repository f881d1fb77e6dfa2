# Fills the lexer module's SHA-256 into the contract template, byte for byte
# otherwise (CRLF line ends kept).
file(SHA256 ${WASM} digest)
file(READ ${IN} text)
string(REPLACE "@WASM_SHA256@" "${digest}" text "${text}")
file(WRITE ${OUT}.tmp "${text}")
file(RENAME ${OUT}.tmp ${OUT})
