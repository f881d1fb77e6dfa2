# Fills the lexer module's SHA-256 into the contract template; the output
# keeps the asset's CRLF line ends.
file(SHA256 ${WASM} WASM_SHA256)
configure_file(${IN} ${OUT}.tmp @ONLY NEWLINE_STYLE CRLF)
file(RENAME ${OUT}.tmp ${OUT})
