/* Token kinds of the lexer module and the contract style index each one
 * writes. Shared by the module's C source (assets/lexer/lexer.c) and the C++
 * tools that print kinds (k7-highlight, tests): one list, so the two never
 * disagree. Each index's role is the highlighting contract's (17
 * syntax-keyword, 8 syntax-type, 28 syntax-info, ...). */
#ifndef K7_LEXER_TOKEN_KINDS_H
#define K7_LEXER_TOKEN_KINDS_H

/* X(NAME, style index, printed name) */
#define LK_KIND_LIST(X)                  \
  X(KEYWORD, 17, "keyword")              \
  X(TYPE, 8, "type")                     \
  X(BUILTIN_TYPE, 14, "builtin-type")    \
  X(FUNCTION, 28, "function")            \
  X(VARIABLE, 29, "variable")            \
  X(PROPERTY, 1, "property")             \
  X(STRING, 44, "string")                \
  X(ESCAPE, 6, "escape")                 \
  X(NUMBER, 3, "number")                 \
  X(CONSTANT, 7, "constant")             \
  X(REGEXP, 46, "regexp")                \
  X(COMMENT, 4, "comment")               \
  X(DOC_COMMENT, 26, "doc-comment")      \
  X(OPERATOR, 21, "operator")            \
  X(PUNCTUATION, 31, "punctuation")      \
  X(TAG, 18, "tag")                      \
  X(ATTRIBUTE, 2, "attribute")           \
  X(HEADING, 54, "heading")              \
  X(INSERTED, 10, "inserted")            \
  X(DELETED, 9, "deleted")               \
  X(META, 64, "meta")

enum {
#define LK_KIND_ENUM(name, style, text) LK_##name = style,
  LK_KIND_LIST(LK_KIND_ENUM)
#undef LK_KIND_ENUM
};

/* Style value of a token the lexer leaves unstyled. */
#define LK_UNSTYLED 0xFFFFFFFFu

/* The memory header the host writes and the module answers. */
#define LK_HDR_LANGUAGE 0   /* u8 language id */
#define LK_HDR_MODE 1       /* u8 output mode; 3 = token array */
#define LK_HDR_LENGTH 2     /* u32 text length in bytes */
#define LK_HDR_TOKENS 6     /* u32 offset of the token array */
#define LK_HDR_TOKEN_BYTES 10 /* u32 length of the token array in bytes */
#define LK_TEXT_OFFSET 65536u
#define LK_MODE_TOKENS 3

#endif
