/* The lexer module: tokenises a text in one of the contract's languages and
 * writes a token array the host turns into highlighting spans.
 *
 * Freestanding C for wasm32 (no libc). Interface: imports env.is_id_start and
 * env.is_id_continue, exports "memory" and "highlight". The host writes the
 * header at 0 (language, mode, length) and the text at 65,536 followed by a 0
 * byte; "highlight" writes 8-byte tokens (UTF-16 end, style) 8-aligned after
 * that 0 byte and stores their offset and byte length at 6 and 10, growing
 * the memory itself (a failed grow answers 0 and 0).
 *
 * Rules that keep a run safe on any input:
 *   - no recursion: nesting (comments, interpolation, templates) lives in
 *     bounded arrays; deeper nesting simply stops being tracked;
 *   - every main-loop turn advances, and more than 64 * n + 65,536 turns
 *     trap (LK_STEP_PER_BYTE / LK_STEP_BASE override the budget in tests);
 *   - invalid UTF-8: a byte that does not begin a valid, shortest,
 *     non-surrogate sequence up to U+10FFFF counts as one UTF-16 unit, and
 *     neither such bytes nor ASCII are ever passed to the host callbacks.
 *
 * [SECTION] index: runtime (memory, output, UTF-8) · keyword tables ·
 * generic code lexer (strings, comments, numbers, identifiers) · language
 * configurations · markup · styles · data (JSON, YAML, TOML, Godot
 * resources) · markdown · diff · lisps · asm · LaTeX · batch · dispatch. */

#include "token_kinds.h"

/* Reads a text once from front to back and emits a run of tokens, each giving the UTF-16 end and
   the style of a stretch. highlight sets up the globals from the header and calls lex_lang, which
   either runs lex_code with a Cfg table or one of the hand-written lexers for markup, styles, data
   and the like. Every lexer moves the shared position P towards the shared limit LIM and reports
   ranges through tok, which fills gaps and hands them to put, where offsets are converted and
   equal neighbours merged. Ranges must be reported in rising order, since covered text cannot be
   styled again. Embedded languages run through lex_embedded, which narrows LIM for the inner lexer
   and puts it back afterwards. */
typedef unsigned char u8;
typedef unsigned short u16;
typedef unsigned int u32;
typedef unsigned long long u64;
typedef int i32;

#ifndef LK_STEP_PER_BYTE
/* Turns allowed per text byte. It has to cover several passes over the same bytes, as fences and
   headers are looked at before they are lexed. */
#define LK_STEP_PER_BYTE 64ull
#endif
#ifndef LK_STEP_BASE
/* A flat allowance on top, so that an empty or very short text still has turns to spend. */
#define LK_STEP_BASE 65536ull
#endif

/* p is an address in this module's memory. The callers in this module pass one complete, valid
   sequence of 2 to 4 bytes, and any non-zero answer counts as yes. */
__attribute__((import_module("env"), import_name("is_id_start"))) i32 env_is_id_start(const u8* p, u32 len);
__attribute__((import_module("env"), import_name("is_id_continue"))) i32 env_is_id_continue(const u8* p, u32 len);

/* ------------------------------------------------------------------------ */
/* [SECTION] runtime */

static volatile u32 header_address = 0; /* keeps the compiler from treating the header as a null pointer */
static u8* T;     /* the text */
static u32 N;     /* its length */
/* Narrowed while an embedded piece is lexed and restored after it. AT reads 0 from here on, while
   seq_len measures against N, so a character has the same length whichever range is current. */
static u32 LIM;   /* end of the range being lexed (<= N) */
static u32 P;     /* current position */
/* Set once per highlight call and shared by nested lexers, so embedding a language inside another
   does not buy extra turns. */
static u64 steps, budget;

static u32 out_base;   /* byte offset of the token array */
static u32 out_count;  /* tokens written */
static u32 out_cap;    /* tokens that fit in the current memory */
/* Once set, put drops everything and highlight reports an offset and a length of 0; there is no
   partial result. */
static int out_failed;
static u32 done_byte;  /* text bytes covered by tokens so far */
static u32 done_u16;   /* the same in UTF-16 units */
static int all_ascii;  /* the text is ASCII: UTF-16 units are bytes */
/* Style of the last token written; it means something only when out_count is above 0, which put
   checks first. */
static u32 last_style;

/* Reading past the limit gives 0, so look-ahead such as AT(P + 2) needs no bounds test. A 0 byte
   inside the text looks the same. The argument is evaluated twice and must have no side effects. */
#define AT(i) ((u32)(i) < LIM ? T[(u32)(i)] : 0)

/* Called once per turn by the main loops. The trap ends the whole call, so a lexer that stopped
   advancing cannot hang the host. */
static void step(void) {
  if (++steps > budget) __builtin_trap();
}

/* Length of the scalar at i under the module's UTF-8 rule (1 for an invalid
 * byte). */
static u32 seq_len(u32 i) {
  /* Needs i < N. As an example, E2 99 AA starts with cp = 2, becomes 0x99 after the second byte
     and 0x266A after the third, so the answer is 3. */
  u8 b = T[i];
  if (b < 0x80) return 1;
  u32 len, cp, min;
  /* C0 and C1 are left out as lead bytes because they could only begin overlong forms of ASCII. */
  if (b >= 0xC2 && b <= 0xDF) len = 2, cp = b & 0x1F, min = 0x80;
  else if (b >= 0xE0 && b <= 0xEF) len = 3, cp = b & 0x0F, min = 0x800;
  else if (b >= 0xF0 && b <= 0xF4) len = 4, cp = b & 0x07, min = 0x10000;
  else return 1;
  /* A sequence cut off by the end of the text counts as single bytes; the difference cannot wrap
     because i is below N. */
  if (N - i < len) return 1;
  for (u32 k = 1; k < len; ++k) {
    u8 c = T[i + k];
    if ((c & 0xC0) != 0x80) return 1;
    cp = (cp << 6) | (c & 0x3F);
  }
  /* min refuses overlong forms: E0 80 80 decodes to 0, below 0x800. The other tests refuse
     surrogates and values past the Unicode range. */
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 1;
  return len;
}

/* ASCII is answered without a call, as this runs for nearly every skipped character. */
static u32 char_len(u32 i) { return T[i] < 0x80 ? 1 : seq_len(i); }

/* Makes sure one more token fits, growing the memory when the array is full. Returns 0, with
   out_failed set, when even a single page is refused. */
static int reserve_token(void) {
  if (out_count < out_cap) return 1;
  u32 pages = __builtin_wasm_memory_size(0);
  /* Growing by half keeps the number of grows small for long texts: 4 pages ask for 3 more, 10 ask
     for 6. The + 1 covers very small memories. */
  u32 grow = pages / 2 + 1;
  if (__builtin_wasm_memory_grow(0, grow) == (__SIZE_TYPE__)-1) {
    /* The large request may exceed the host's maximum while one page still fits; that page has
       room for 8,192 tokens. */
    if (__builtin_wasm_memory_grow(0, 1) == (__SIZE_TYPE__)-1) {
      out_failed = 1;
      return 0;
    }
  }
  /* 64 bits, because the full 65,536 pages make 2^32 bytes, which a 32-bit product would turn into
     0. */
  u64 size = (u64)__builtin_wasm_memory_size(0) * 65536ull;
  out_cap = (u32)((size - out_base) / 8u);
  return out_count < out_cap;
}

/* Covers the text up to byte `end` with `style` (merging with the previous
 * token of the same style). Inlined into tok: every token passes here, and
 * a call into translated code costs a depth check. */
static inline __attribute__((always_inline)) void put(u32 end, u32 style) {
  /* A range that ends inside covered text adds nothing, which keeps token ends strictly rising
     even when a lexer reports overlapping ranges. */
  if (end <= done_byte || out_failed) return;
  u32 b = done_byte, u = done_u16;
  /* In a pure ASCII text bytes and UTF-16 units are the same, so the loop below is skipped. u is
     advanced first, since it needs the old b. */
  if (all_ascii) u += end - b, b = end;
  while (b < end) {
    if (end - b >= 8) { /* eight ASCII bytes at a time */
      u64 w;
      __builtin_memcpy(&w, T + b, 8);
      /* No high bit in any of the eight bytes means eight one-unit characters. */
      if (!(w & 0x8080808080808080ull)) { b += 8; u += 8; continue; }
    }
    u8 c = T[b];
    if (c < 0x80) { ++b; ++u; continue; }
    u32 len = seq_len(b);
    b += len;
    /* A four-byte sequence lies above U+FFFF and takes a surrogate pair; everything else, a stray
       byte included, is one unit. */
    u += len == 4 ? 2 : 1;
  }
  /* b can lie past end when end fell inside a multi-byte sequence. Keeping the real stop means the
     next range starts on a character boundary. */
  done_byte = b;
  done_u16 = u;
  u32* tok = (u32*)(__SIZE_TYPE__)(out_base + 8u * out_count);
  if (out_count > 0 && last_style == style) {
    /* tok points at the free slot, so two words back is the end field of the last token; moving it
       forward extends that token instead of adding one. */
    tok[-2] = u;
    return;
  }
  if (!reserve_token()) return;
  tok = (u32*)(__SIZE_TYPE__)(out_base + 8u * out_count);
  tok[0] = u;
  tok[1] = style;
  ++out_count;
  last_style = style;
}

/* A styled token over [start, end); the gap before it stays unstyled. */
static void tok(u32 start, u32 end, u32 style) {
  /* Callers rely on this: a string run before an escape, for example, may be empty and is passed
     without a test. */
  if (end <= start) return;
  /* Tokens carry an end and no start, so the stretch skipped since the last token needs a token of
     its own. Text after the last styled range gets none. */
  if (start > done_byte) put(start, LK_UNSTYLED);
  put(end, style);
}

/* ---- character classes ---- */

static int is_digit(u32 c) { return c >= '0' && c <= '9'; }
/* Setting bit 32 folds capitals onto small letters. '@' becomes '`' and '[' becomes '{', which
   both fall just outside a to z. */
static int is_alpha(u32 c) { return (c | 32) >= 'a' && (c | 32) <= 'z'; }
static int is_alnum(u32 c) { return is_alpha(c) || is_digit(c); }
static int is_hex(u32 c) { return is_digit(c) || ((c | 32) >= 'a' && (c | 32) <= 'f'); }
/* Includes '\r', so CRLF line ends need no special case where white space is skipped. */
static int is_space(u32 c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v'; }
static int is_upper(u32 c) { return c >= 'A' && c <= 'Z'; }
/* ASCII only; bytes of longer sequences pass through unchanged. */
static u32 lower(u32 c) { return (c >= 'A' && c <= 'Z') ? c + 32 : c; }

/* A null set and a 0 byte both answer no, so the 0 that AT gives at the limit cannot match any
   set. */
static int str_has(const char* s, u32 c) {
  if (!s || c == 0) return 0;
  for (; *s; ++s)
    if ((u8)*s == c) return 1;
  return 0;
}

/* Non-ASCII identifier classes through the host (valid sequences only). */
static int uni_start(u32 i) {
  /* A length of 1 means ASCII or an invalid byte; neither goes to the host. */
  u32 len = seq_len(i);
  return len > 1 && env_is_id_start(T + i, len);
}
static int uni_continue(u32 i) {
  /* The same filter as for start characters: only a complete multi-byte sequence is asked about. */
  u32 len = seq_len(i);
  return len > 1 && env_is_id_continue(T + i, len);
}

/* Cannot run past the range, because AT gives 0 at LIM and that differs from every character of s. */
static int starts(u32 i, const char* s) {
  for (; *s; ++s, ++i)
    if (AT(i) != (u8)*s) return 0;
  return 1;
}
/* Folds the text and not s, so s has to be given in lower case. */
static int starts_ci(u32 i, const char* s) {
  for (; *s; ++s, ++i)
    if (lower(AT(i)) != (u8)*s) return 0;
  return 1;
}
static u32 str_len(const char* s) {
  u32 n = 0;
  while (s[n]) ++n;
  return n;
}

/* Scans that may fail and leave the position where it was look at most this
 * far, so that a long line of unclosed openers stays linear. */
#define LOOK 4096u
/* Needs i <= end, as the difference is unsigned. From i = 100 with end = 10,000 the scan stops at
   4,196; with end = 500 it stops at 500. */
static u32 look_limit(u32 i, u32 end) { return end - i > LOOK ? i + LOOK : end; }

/* Gives the index of the '\n' itself, or LIM on the last line. A '\r' before it still belongs to
   the line. */
static u32 line_end(u32 i) {
  while (i < LIM && T[i] != '\n') ++i;
  return i;
}
/* Skips spaces and tabs but not line breaks, so the result stays on the same line. */
static u32 skip_blanks(u32 i) {
  while (i < LIM && (T[i] == ' ' || T[i] == '\t')) ++i;
  return i;
}
/* ------------------------------------------------------------------------ */
/* [SECTION] keyword tables */

enum { W_NONE, W_KEYWORD, W_DEF, W_DECL, W_TYPE, W_CONST, W_BUILTIN_FN, W_OPERATOR };

/* A power of two, because the hash is masked with HT_SIZE - 1. It has to stay above the word count
   of the largest language, since probing ends only at a free slot. */
#define HT_SIZE 1024u
/* Points into the configuration's list, where words end with a space and not with 0; the length
   has to come from ht_len. */
static const char* ht_word[HT_SIZE];
/* 0 marks a free slot, so clearing this array alone empties the table. */
static u8 ht_len[HT_SIZE];
static u8 ht_class[HT_SIZE];
/* The configuration whose words are loaded; use_cfg compares it to skip a needless rebuild. */
static const void* ht_owner;
static int ht_ci;

/* With ci set, "SELECT" and "select" get the same hash. Filling and looking up must use the same
   setting, which is why both read ht_ci. */
static u32 hash_word(const u8* s, u32 len, int ci) {
  u32 h = 2166136261u;
  for (u32 i = 0; i < len; ++i) h = (h ^ (ci ? lower(s[i]) : s[i])) * 16777619u;
  return h;
}

/* Splits a space-separated list into the table without copying the words. Extra spaces are
   harmless, and a null list adds nothing. */
static void ht_add_list(const char* list, u8 cls) {
  if (!list) return;
  const char* s = list;
  while (*s) {
    while (*s == ' ') ++s;
    const char* w = s;
    while (*s && *s != ' ') ++s;
    u32 len = (u32)(s - w);
    if (!len) continue;
    u8 c = cls;
    /* In keyword lists a trailing mark is cut off and kept as the class: "fn^" is stored as "fn"
       with W_DEF and "struct~" as "struct" with W_DECL. The other lists keep such characters. */
    if (cls == W_KEYWORD && (w[len - 1] == '^' || w[len - 1] == '~')) {
      c = w[len - 1] == '^' ? W_DEF : W_DECL;
      --len;
    }
    /* Collisions move on to the next free slot. A word that is in two lists is stored twice, and
       the earlier one is found first, so the order of the lists in use_cfg sets the priority. */
    u32 h = hash_word((const u8*)w, len, ht_ci) & (HT_SIZE - 1);
    while (ht_len[h]) h = (h + 1) & (HT_SIZE - 1);
    ht_word[h] = w;
    ht_len[h] = (u8)len;
    ht_class[h] = c;
  }
}

static u8 ht_find(u32 start, u32 len) {
  /* Longer names are not looked up, which bounds the work for huge identifiers; no table word may
     be longer than 40 bytes. */
  if (len == 0 || len > 40) return W_NONE;
  u32 h = hash_word(T + start, len, ht_ci) & (HT_SIZE - 1);
  /* Walks the same path as ht_add_list did. The first free slot proves that the word is absent. */
  while (ht_len[h]) {
    if (ht_len[h] == len) {
      const char* w = ht_word[h];
      u32 k = 0;
      if (ht_ci) {
        while (k < len && lower(T[start + k]) == lower((u8)w[k])) ++k;
      } else {
        while (k < len && T[start + k] == (u8)w[k]) ++k;
      }
      if (k == len) return ht_class[h];
    }
    h = (h + 1) & (HT_SIZE - 1);
  }
  return W_NONE;
}

/* ------------------------------------------------------------------------ */
/* [SECTION] generic code lexer */

/* Feature flags of a language configuration. */
#define F_NEST (1ull << 0)          /* block comments nest */
#define F_CI (1ull << 1)            /* keywords in any letter case */
#define F_PREPROC (1ull << 2)       /* '#' directive lines */
#define F_DQ (1ull << 3)            /* "..." strings with backslash escapes */
#define F_SQ (1ull << 4)            /* '...' strings with backslash escapes */
#define F_CHAR (1ull << 5)          /* '.' is a character; 'a alone is a lifetime or type variable */
#define F_BT_TPL (1ull << 6)        /* `...` with ${...} */
#define F_BT_RAW (1ull << 7)        /* `...` raw, multi-line */
#define F_TRIPLE (1ull << 8)        /* """...""" and '''...''' */
#define F_INTERP_DOLLAR (1ull << 9) /* $x, ${...}, $(...) inside "..." */
#define F_INTERP_HASH (1ull << 10)  /* #{...} inside "..." */
#define F_INTERP_SWIFT (1ull << 11) /* \(...) inside "..." */
#define F_PYPREFIX (1ull << 12)     /* r"", b"", f"{...}" prefixes */
#define F_CS_STR (1ull << 13)       /* @"..." verbatim and $"{...}" */
#define F_OBJC_AT (1ull << 14)      /* @"..." strings, @keywords */
#define F_RUST_RAW (1ull << 15)     /* r"...", r#"..."#, b"...", b'.' */
#define F_CPP_RAW (1ull << 16)      /* R"d(...)d", u8"", L"" */
#define F_ZIG_LINES (1ull << 17)    /* \\ line strings */
#define F_ANNOT (1ull << 18)        /* @name annotations and decorators */
#define F_REGEX (1ull << 19)        /* /regex/ literals where a value may start */
#define F_JSX (1ull << 20)          /* <Tag attr={...}>text</Tag> */
#define F_CAPS (1ull << 21)         /* Capitalised names are types, ALL_CAPS constants */
#define F_DOLLAR_VAR (1ull << 22)   /* $name is a variable */
#define F_AT_VAR (1ull << 23)       /* @name is a variable */
#define F_COLON_SYM (1ull << 24)    /* :name is a constant */
#define F_HEREDOC (1ull << 25)      /* <<EOF ... EOF */
#define F_SHELL (1ull << 26)        /* shell words: '#' comments at word start, command names */
#define F_DBL_QUOTE (1ull << 27)    /* a doubled quote escapes itself */
#define F_NO_ESC (1ull << 28)       /* no backslash escapes in '...' */
#define F_TRANSPOSE (1ull << 29)    /* ' after a value is an operator */
#define F_LUA_LONG (1ull << 30)     /* [[...]], [==[...]==] and --[[...]] */
#define F_FIXED_FORM (1ull << 31)   /* column-1 comment lines */
#define F_POD (1ull << 32)          /* =pod ... =cut, =begin ... =end at line start */
#define F_PS (1ull << 33)           /* backtick escapes, -Parameters, Verb-Noun commands */
#define F_MACRO_BANG (1ull << 34)   /* name!( is a macro call */
#define F_HASH_ATTR (1ull << 35)    /* #[...] and #![...] attributes */
#define F_ERLANG (1ull << 36)       /* Variables capitalised, $c characters, ?MACROS */
#define F_NIX (1ull << 37)          /* ''...'' strings with ${...} */
#define F_DOLLAR_BRACE (1ull << 38) /* only ${...} interpolates in "..." */
#define F_HASH_PAREN_ID (1ull << 39) /* identifiers may contain '-' (lisp-like words) */
#define F_MAKE (1ull << 40)         /* make: targets, $(VAR), recipes */
#define F_CMAKE (1ull << 41)        /* cmake: #[[...]] comments, ${VAR}, [[...]] */
#define F_DOCKER (1ull << 42)       /* instruction at line start */
#define F_GO_RUNE (1ull << 43)      /* nothing extra; placeholder for '.' runes */
#define F_SLASH_ASSIGN (1ull << 44) /* unused */
#define F_PHP (1ull << 45)          /* ends at ?> */
#define F_GRAPHQL (1ull << 46)      /* names after ':' are types */
#define F_SIGIL (1ull << 47)        /* ~r/.../ sigils */
#define F_INI (1ull << 48)          /* [section] lines and key = value */
#define F_WAT (1ull << 49)          /* dotted instruction names */
#define F_SQ_INTERP (1ull << 50)    /* '...' interpolates like "..." */

/* One programming language as plain data, used by lex_code and its helpers. A null pointer stands
   for an empty list or an absent comment form. */
typedef struct Cfg {
  const char* kw;       /* keywords; "name^" defines a function, "name~" a type */
  const char* types;    /* built-in types */
  const char* consts;   /* constants */
  const char* fns;      /* built-in functions */
  /* Tried after the block openers, in this order; null entries are skipped. */
  const char* lc[3];    /* line comment openers */
  const char* bo[2];    /* block comment openers */
  const char* bc[2];    /* and closers */
  const char* doc;      /* comment openers that make doc comments, space separated */
  const char* id_more;  /* extra identifier characters (start and continue) */
  const char* id_cont;  /* extra continue-only characters */
  /* Any combination of the F_ bits above. */
  u64 f;
} Cfg;

/* Set by use_cfg together with the keyword table and id_ascii; the three have to describe the same
   language. */
static const Cfg* C;
/* Settles characters with two meanings: after a value '/' divides, '<' compares and a quote may
   transpose; otherwise they may open a regex, a tag or a string. */
static int prev_value;   /* the previous significant token ends a value */
static int bol;          /* only white space since the last line break */
/* Lasts for one word: ident_token reads and clears it, so in "class Foo Bar" only Foo is taken as
   the declared name. */
static u8 next_class;    /* W_DEF / W_DECL: what the next name is */
/* The terminator is kept as a range of the text itself, so nothing is copied; hd_pending says that
   a body is due after the next line break. */
static u32 hd_start, hd_len, hd_pending, hd_strip; /* pending heredoc terminator */

/* The kind of the top frame decides which function lex_code calls next; with no frame it is
   code_token. */
enum { FR_STR = 1, FR_CODE, FR_JSX_TAG, FR_JSX_TEXT };
enum { IN_NONE, IN_DOLLAR, IN_DOLLAR_BRACE, IN_HASH, IN_SWIFT, IN_BRACE, IN_PS };

/* What surrounds the current position: a string, code embedded in one, a JSX tag or JSX text. It
   holds everything needed to resume an outer string after an interpolation. */
typedef struct Frame {
  u8 kind;
  u8 q;       /* FR_STR: quote byte */
  u8 triple;  /* FR_STR: closes with three quotes */
  u8 esc;     /* FR_STR: backslash escapes */
  u8 interp;  /* FR_STR: interpolation kind */
  u8 dbl;     /* FR_STR: doubled quote escapes */
  u8 ml;      /* FR_STR: may span lines */
  u8 hashes;  /* FR_STR: raw string hashes; FR_CODE: closing byte */
  u8 close;   /* FR_CODE: closing byte */
  u8 style;   /* FR_STR: string style (string or regexp) */
  /* Counts brackets opened inside the embedded code, so that in "${a[1]}" the ']' belongs to the
     '[' and the '}' ends the interpolation. */
  u32 depth;  /* FR_CODE: open brackets inside */
} Frame;

#define MAXF 64
/* FS[FN - 1] is the innermost frame. The fixed size takes the place of recursion. */
static Frame FS[MAXF];
static u32 FN;

/* Returns null when all 64 slots are taken; callers either test for that or have checked FN
   beforehand. */
static Frame* push(u8 kind) {
  if (FN >= MAXF) return 0;
  Frame* f = &FS[FN++];
  /* The slot may hold an old frame, so every field is cleared before the kind is set. */
  Frame z = {0};
  *f = z;
  f->kind = kind;
  return f;
}

/* ASCII identifier classes of the current configuration (bit 1: start,
 * bit 2: continue), filled by use_cfg. */
static u8 id_ascii[128];

/* Turns the letter tests and the language's extra characters into one lookup. With '$' in id_more,
   as for JavaScript, the entry of '$' is 3: it may both start and continue a name. */
static void fill_id_ascii(void) {
  for (u32 c = 0; c < 128; ++c) {
    int more = str_has(C->id_more, c);
    id_ascii[c] = (u8)((is_alpha(c) || c == '_' || more ? 1 : 0) |
                       (is_alnum(c) || c == '_' || more || str_has(C->id_cont, c) ? 2 : 0));
  }
}

/* At the limit AT gives 0, whose table entry is 0, so the end of the range cannot start a name. */
static int id_start_at(u32 i) {
  u32 c = AT(i);
  if (c < 0x80) return id_ascii[c] & 1;
  return i < LIM && uni_start(i);
}
/* Its non-ASCII branch tests i against LIM before the bytes are handed on. */
static int id_cont_at(u32 i) {
  u32 c = AT(i);
  if (c < 0x80) return id_ascii[c] & 2;
  return i < LIM && uni_continue(i);
}
/* Returns i unchanged when nothing matches. It tests continuation characters alone, so the caller
   has to check the first one. */
static u32 scan_ident(u32 i) {
  for (;;) {
    while (i < LIM && T[i] < 0x80 && (id_ascii[T[i]] & 2)) ++i;
    if (i >= LIM || T[i] < 0x80 || !uni_continue(i)) return i;
    i += seq_len(i);
  }
}

/* An escape at i ('\\' already seen): its end. */
static u32 escape_end(u32 i) {
  /* A backslash at the very end of the range stands alone. */
  u32 c = AT(i + 1);
  if (!c) return i + 1;
  /* The usual escape is two bytes, the backslash and any one character, a line break included. */
  u32 e = i + 2;
  if (c == 'x') {
    while (e < i + 4 && is_hex(AT(e))) ++e;
  } else if (c == 'u' || c == 'U') {
    if (AT(e) == '{') {
      u32 k = e + 1;
      while (k < e + 10 && is_hex(AT(k))) ++k;
      if (AT(k) == '}') e = k + 1;
    } else {
      u32 max = c == 'u' ? 4 : 8;
      u32 k = e;
      while (k < e + max && is_hex(AT(k))) ++k;
      e = k;
    }
  } else if (c >= '0' && c <= '7') {
    while (e < i + 4 && AT(e) >= '0' && AT(e) <= '7') ++e;
  } else if (c >= 0x80) {
    /* Takes the whole character after the backslash, so that no token ends in the middle of a
       sequence. */
    e = i + 1 + char_len(i + 1);
  }
  return e;
}

static u32 scan_number(u32 i) {
  u32 c = AT(i);
  /* After 0x, 0b or 0o all hex digits are accepted, whichever base it is; telling valid from
     invalid numbers is not needed for colouring. */
  if (c == '0' && (lower(AT(i + 1)) == 'x' || lower(AT(i + 1)) == 'b' || lower(AT(i + 1)) == 'o')) {
    i += 2;
    while (is_hex(AT(i)) || AT(i) == '_' || AT(i) == '\'') ++i;
  } else {
    while (is_digit(AT(i)) || AT(i) == '_' || (AT(i) == '\'' && is_digit(AT(i + 1)) && (C->f & F_CPP_RAW))) ++i;
    /* Needs a digit after the dot, so "1..5" is not read as a fraction. */
    if (AT(i) == '.' && is_digit(AT(i + 1))) {
      ++i;
      while (is_digit(AT(i)) || AT(i) == '_') ++i;
    } else if (AT(i) == '.' && AT(i + 1) != '.' && !id_start_at(i + 1) && !(C->f & F_SHELL)) {
      /* A closing dot, as in "1.", belongs to the number. In "1..5" and "1.max" it is left for the
         next token. */
      ++i;
    }
    /* The exponent needs a digit, after a sign if there is one. The jump of 2 takes the 'e' with
       the sign or with the first digit. */
    if ((lower(AT(i)) == 'e') && (is_digit(AT(i + 1)) || ((AT(i + 1) == '+' || AT(i + 1) == '-') && is_digit(AT(i + 2))))) {
      i += 2;
      while (is_digit(AT(i))) ++i;
    }
  }
  /* suffixes: 10u, 1.0f, 5i64, 3n, 2L */
  while (is_alnum(AT(i)) || AT(i) == '_') ++i;
  return i;
}

/* Declared early because open_string calls it directly when no frame is free. */
static void scan_string(Frame* f);

/* Opens a string at P whose opening delimiter spans [P, body). */
static void open_string(u32 body, u8 q, u8 triple, u8 esc, u8 interp, u8 dbl, u8 ml, u8 hashes, u8 style) {
  /* Styles the prefix and the opening quotes and records how the string behaves. The body is
     normally scanned by lex_code's next turn, when this frame is on top of the stack. */
  tok(P, body, style);
  P = body;
  Frame* f = push(FR_STR);
  if (!f) { /* too deep: a plain string without interpolation, scanned at once */
    /* A single static frame is enough: the string is scanned to its end before open_string
       returns, and without interpolation nothing can open inside it. */
    static Frame spare;
    f = &spare;
    interp = IN_NONE;
  }
  f->kind = FR_STR, f->q = q, f->triple = triple, f->esc = esc, f->interp = interp, f->dbl = dbl;
  f->ml = ml, f->hashes = hashes, f->style = style;
  /* The frame is not the top of the stack exactly when the spare one was used. */
  if (f != &FS[FN - 1] || FN == 0) {
    /* scan the spare frame to its end right away */
    scan_string(f);
  }
}

static void pop_frame(Frame* f) {
  /* Does nothing for the spare frame, which is not on the stack; otherwise a string too deep to
     track would remove the frame of its surroundings. */
  if (FN && f == &FS[FN - 1]) --FN;
}

/* Continues the string of frame f from P until it closes, a line ends (when
 * it may not span lines) or an interpolation opens. */
static void scan_string(Frame* f) {
  /* Start of the stretch not yet reported. It is moved along after each escape or variable, so
     tokens stay in order. */
  u32 s = P;
  while (P < LIM) {
    step();
    u32 c = T[P];
    /* An unclosed one-line string ends before the line break; the break itself is left for
       code_token, which sets bol. */
    if (c == '\n' && !f->ml) break;
    if (c == f->q) {
      if (f->triple == 2) { /* ''...'' with ''' ''$ ''\ escapes */
        if (AT(P + 1) == '\'') {
          u32 n2 = AT(P + 2);
          if (n2 == '\'' || n2 == '$' || n2 == '\\') {
            tok(s, P, f->style);
            tok(P, P + 3, LK_ESCAPE);
            P += 3;
            s = P;
            continue;
          }
          /* Two quotes with no escape mark after them close the string; a single quote falls
             through and is skipped as text. */
          tok(s, P + 2, f->style);
          P += 2;
          pop_frame(f);
          return;
        }
      } else if (f->triple) {
        if (AT(P + 1) == c && AT(P + 2) == c) {
          u32 e = P + 3;
          while (AT(e) == c) ++e; /* """"" closes at the last three */
          tok(s, e, f->style);
          P = e;
          pop_frame(f);
          return;
        }
      } else if (f->dbl && AT(P + 1) == c) {
        /* In 'it''s' the doubled quote becomes an escape and the string goes on to the last quote. */
        tok(s, P, f->style);
        tok(P, P + 2, LK_ESCAPE);
        P += 2;
        s = P;
        continue;
      } else {
        /* A raw string opened with two hashes needs two after the quote; with fewer, the quote is
           text. Ordinary strings have hashes at 0 and close at once. */
        u32 e = P + 1, h = 0;
        while (h < f->hashes && AT(e) == '#') ++e, ++h;
        if (h == f->hashes) {
          if (f->style == LK_REGEXP) while (is_alpha(AT(e))) ++e; /* flags */
          tok(s, e, f->style);
          P = e;
          pop_frame(f);
          return;
        }
      }
    }
    if (f->esc && c == f->esc && P + 1 < LIM) {
      u32 e = f->esc == '\\' ? escape_end(P) : P + 1 + char_len(P + 1);
      tok(s, P, f->style);
      tok(P, e, f->style == LK_REGEXP ? LK_REGEXP : LK_ESCAPE);
      P = e;
      s = P;
      continue;
    }
    /* An interpolation needs a free frame, and the spare frame may not open one. Because FN is
       below MAXF here, the push further down cannot return null. */
    if (f->interp != IN_NONE && FN < MAXF && f == &FS[FN - 1]) {
      /* open is the byte length of the opener and stays 0 when there is none; close is the byte
         that will end the embedded code. */
      u32 open = 0, close = 0;
      u32 n1 = AT(P + 1);
      switch (f->interp) {
        case IN_DOLLAR:
        case IN_PS:
          if (c == '$' && n1 == '{') open = 2, close = '}';
          else if (c == '$' && n1 == '(') open = 2, close = ')';
          else if (c == '$' && (id_start_at(P + 1) || (f->interp == IN_DOLLAR && (n1 == '@' || n1 == '#' || n1 == '?' || is_digit(n1))))) {
            /* "$name" and, outside PowerShell, "$1" or "$@" are styled as a variable at once. No
               frame is needed because nothing can nest in them. */
            u32 e = is_digit(n1) || n1 == '@' || n1 == '#' || n1 == '?' ? P + 2 : scan_ident(P + 1);
            tok(s, P, f->style);
            tok(P, e, LK_VARIABLE);
            P = e;
            s = P;
            continue;
          }
          break;
        case IN_DOLLAR_BRACE:
          if (c == '$' && n1 == '{') open = 2, close = '}';
          break;
        case IN_HASH:
          if (c == '#' && n1 == '{') open = 2, close = '}';
          break;
        case IN_SWIFT:
          if (c == '\\' && n1 == '(') open = 2, close = ')';
          break;
        case IN_BRACE:
          /* "{{" stands for a literal brace, so it must be recognised before a single '{' opens
             code. */
          if (c == '{' && n1 == '{') {
            tok(s, P, f->style);
            tok(P, P + 2, LK_ESCAPE);
            P += 2;
            s = P;
            continue;
          }
          if (c == '{') open = 1, close = '}';
          break;
      }
      if (open) {
        tok(s, P, f->style);
        tok(P, P + open, LK_ESCAPE);
        P += open;
        /* Leaves the string frame below the new one. code_token runs until it meets close at depth
           0 and removes the code frame; this string is then on top again and resumes at P. */
        Frame* code = push(FR_CODE);
        code->close = (u8)close;
        prev_value = 0;
        return;
      }
    }
    /* Steps by whole characters, so no token boundary falls inside one. */
    P += char_len(P);
  }
  /* Reached at the end of the range or at the line break of a one-line string; the frame is
     dropped although no closer was found. */
  tok(s, P, f->style);
  pop_frame(f);
}

/* ---- comments ---- */

/* The longest doc opener that matches at i, or 0. */
static u32 doc_match(u32 i) {
  if (!C->doc) return 0;
  const char* d = C->doc;
  /* The longest match counts: where both "//!" and a longer opener fit, comment_token needs the
     full length to look at the character after it. */
  u32 best = 0;
  while (*d) {
    while (*d == ' ') ++d;
    const char* w = d;
    while (*d && *d != ' ') ++d;
    u32 n = (u32)(d - w), k = 0;
    while (k < n && AT(i + k) == (u8)w[k]) ++k;
    if (k == n && n > best) best = n;
  }
  return best;
}

/* Block comment from i with opener o and closer c; nests when asked. */
static u32 scan_block_comment(u32 i, const char* o, const char* c, int nest) {
  u32 ol = str_len(o), cl = str_len(c);
  u32 depth = 1;
  i += ol;
  while (i < LIM) {
    /* The closer is tested first, so a shared character goes to the closing side. */
    if (starts(i, c)) {
      i += cl;
      if (--depth == 0) return i;
      continue;
    }
    if (nest && starts(i, o)) {
      i += ol;
      if (depth < 0x7FFFFFFF) ++depth;
      continue;
    }
    ++i;
  }
  return LIM;
}

static void comment_token(u32 s, u32 e) {
  /* Styles [s, e) as a plain or a documentation comment and moves P to its end. */
  u32 d = doc_match(s);
  u32 style = LK_COMMENT;
  if (d) {
    /* a doc opener, unless its last character repeats (four slashes) or the comment closes at once */
    u32 ch = AT(s + d);
    if (!(d >= 3 && (ch == AT(s + d - 1) || (ch == '/' && AT(s + d - 1) == '*')))) style = LK_DOC_COMMENT;
  }
  tok(s, e, style);
  P = e;
}

/* Tries a comment at P; true when one was consumed. */
static int try_comment(void) {
  /* Consumes one comment through comment_token, or returns 0 and leaves P alone. */
  u32 c = T[P];
  /* Block openers come first because in some languages they begin like a line comment: in Julia
     "#=" would otherwise be taken for '#'. */
  for (int k = 0; k < 2; ++k) {
    const char* o = C->bo[k];
    /* Comparing the first byte avoids the full test at nearly every position. */
    if (o && (u8)o[0] == c && starts(P, o)) {
      if ((C->f & F_CMAKE) && starts(P, "#[")) {
        /* #[[...]] / #[==[...]==] */
        u32 q = P + 2, eq = 0;
        while (AT(q) == '=') ++q, ++eq;
        /* A '#' that opens no bracket comment leaves this loop and is tried as a line comment
           below. */
        if (AT(q) != '[') break;
        u32 i = q + 1;
        while (i < LIM) {
          if (T[i] == ']') {
            u32 k2 = i + 1, e2 = 0;
            while (AT(k2) == '=') ++k2, ++e2;
            /* The closer needs as many '=' as the opener: "#[==[" is ended by "]==]" and not by
               "]]". A missing closer lets the comment run to the limit. */
            if (e2 == eq && AT(k2) == ']') { i = k2 + 1; break; }
          }
          ++i;
        }
        comment_token(P, i > LIM ? LIM : i);
        return 1;
      }
      /* Only languages with F_NEST count inner openers. */
      comment_token(P, scan_block_comment(P, o, C->bc[k], (C->f & F_NEST) != 0));
      return 1;
    }
  }
  for (int k = 0; k < 3; ++k) {
    const char* o = C->lc[k];
    if (o && (u8)o[0] == c && starts(P, o)) {
      /* In a shell a '#' inside a word, as in a#b, is part of that word and starts no comment. */
      if ((C->f & F_SHELL) && c == '#' && P > 0 && !is_space(T[P - 1]) && T[P - 1] != ';' && T[P - 1] != '(' && P > hd_start + hd_len) return 0;
      /* "--[[" and "--[==[" open a long comment that may span lines; "--[x" fails the inner test
         and becomes a line comment. */
      if ((C->f & F_LUA_LONG) && AT(P + 2) == '[') {
        u32 q = P + 3, eq = 0;
        while (AT(q) == '=') ++q, ++eq;
        if (AT(q) == '[') {
          u32 i = q + 1;
          while (i < LIM) {
            if (T[i] == ']') {
              u32 k2 = i + 1, e2 = 0;
              while (AT(k2) == '=') ++k2, ++e2;
              if (e2 == eq && AT(k2) == ']') { i = k2 + 1; break; }
            }
            ++i;
          }
          comment_token(P, i > LIM ? LIM : i);
          return 1;
        }
      }
      comment_token(P, line_end(P));
      return 1;
    }
  }
  return 0;
}

/* ---- heredocs ---- */

/* At P: "<<" of a heredoc? Records its terminator and consumes the marker. */
static int try_heredoc(void) {
  /* P is at "<<". Returns 0 without moving when no usable terminator follows, so the two
     characters become an operator. */
  u32 i = P + 2;
  if (AT(i) == '<') return 0; /* <<< here-string */
  u32 strip = 0;
  /* The forms with '-' and '~' allow the closing word to be indented. */
  if (AT(i) == '-' || AT(i) == '~') ++i, strip = 1;
  u32 q = AT(i);
  if (q == '\'' || q == '"') ++i;
  else q = 0;
  u32 ws = i;
  while (is_alnum(AT(i)) || AT(i) == '_') ++i;
  /* A shift such as "1 << (n)" has no word here and is refused. */
  if (i == ws) return 0;
  /* Outside the shell "a <<b" is more likely a shift or an append, so an unquoted word has to
     begin with a capital. */
  if ((C->f & F_SHELL) == 0 && !is_upper(AT(ws)) && !q) return 0; /* ruby/perl: <<WORD or quoted */
  hd_start = ws;
  hd_len = i - ws;
  /* For the non-shell languages an indented terminator is accepted whether or not a mark was
     given. */
  hd_strip = strip || !(C->f & F_SHELL);
  /* The body does not begin here. The rest of the marker's line is lexed as usual, and code_token
     calls heredoc_body at the next line break. */
  hd_pending = 1;
  if (q && AT(i) == q) ++i;
  tok(P, i, LK_STRING);
  P = i;
  prev_value = 1;
  return 1;
}

/* At the start of a line after a heredoc marker: the body through the
 * terminator line. */
static void heredoc_body(void) {
  /* Cleared first, so that the next line break does not start another body. */
  hd_pending = 0;
  u32 s = P, i = P;
  while (i < LIM) {
    step();
    u32 e = line_end(i);
    /* With strip set the blanks before the closing word are skipped; without it the word has to
       begin in the first column. */
    u32 a = hd_strip ? skip_blanks(i) : i;
    u32 b = e;
    /* Drops the '\r' of a CRLF line, which would otherwise make the line one byte too long to
       match. */
    if (b > a && T[b - 1] == '\r') --b;
    /* The line has to equal the terminator exactly: "EOF2" or "EOF " does not close a body that
       ends with EOF. */
    if (b - a == hd_len) {
      u32 k = 0;
      while (k < hd_len && T[a + k] == T[hd_start + k]) ++k;
      if (k == hd_len) {
        tok(s, a, LK_STRING);
        tok(a, b, LK_KEYWORD);
        /* Stops before the line break, which code_token then handles and so marks the start of a
           new line. */
        P = e;
        return;
      }
    }
    i = e < LIM ? e + 1 : e;
  }
  /* No terminator was found, so the rest of the range is string. */
  tok(s, LIM, LK_STRING);
  P = LIM;
}

/* ---- identifiers ---- */

static int all_caps(u32 s, u32 e) {
  /* Underscores and digits are allowed but not counted as letters; any other byte, non-ASCII
     included, gives no. */
  u32 letters = 0;
  for (u32 i = s; i < e; ++i) {
    u32 c = T[i];
    if (c >= 'a' && c <= 'z') return 0;
    if (is_upper(c)) ++letters;
    else if (!is_digit(c) && c != '_') return 0;
  }
  /* Two letters at least, so "MAX_2" is a constant while a single "T" is left to be a type name. */
  return letters >= 2;
}

/* Stays on the current line, so a '(' on the next line does not turn a name into a call. */
static u32 next_nonblank(u32 i) {
  while (i < LIM && (T[i] == ' ' || T[i] == '\t')) ++i;
  return i;
}

static void ident_token(u32 s, u32 e) {
  /* Chooses the style of a name: the keyword table first, then what the previous keyword
     announced, then what follows the name, then its letter case. It also updates prev_value and
     moves P. */
  u8 cls = ht_find(s, e - s);
  u32 style;
  u32 after = next_nonblank(e);
  u8 pending = next_class;
  /* Cleared for every word, also when the word turns out to be a keyword itself. */
  next_class = 0;
  prev_value = 1;
  /* Dotted names such as "i32.add" are instructions and too many to list, so a dot in an unlisted
     name makes it a keyword. */
  if ((C->f & F_WAT) && cls == W_NONE) {
    for (u32 i = s; i < e; ++i)
      if (T[i] == '.') cls = W_KEYWORD;
  }
  switch (cls) {
    case W_KEYWORD:
    case W_DEF:
    case W_DECL:
    case W_OPERATOR:
      style = LK_KEYWORD;
      /* A value may follow a keyword, so in "return /x/" the slash can open a regex. */
      prev_value = 0;
      if (cls == W_DEF) next_class = W_DEF;
      if (cls == W_DECL) next_class = W_DECL;
      break;
    case W_TYPE: style = LK_BUILTIN_TYPE; break;
    case W_CONST: style = LK_CONSTANT; break;
    case W_BUILTIN_FN: style = LK_FUNCTION; break;
    default:
      /* The first matching rule wins. A declared name comes before a call, and a call before
         letter case, so "Foo(" is a function although it is capitalised. */
      if (pending == W_DEF) style = LK_FUNCTION;
      else if (pending == W_DECL) style = LK_TYPE;
      else if (AT(after) == '(' || ((C->f & F_MACRO_BANG) && AT(e) == '!' && AT(e + 1) != '=')) style = LK_FUNCTION;
      else if ((C->f & F_ERLANG)) style = (is_upper(T[s]) || T[s] == '_') ? LK_VARIABLE : LK_CONSTANT;
      else if ((C->f & F_CAPS) && all_caps(s, e)) style = LK_CONSTANT;
      else if ((C->f & F_CAPS) && is_upper(T[s])) style = LK_TYPE;
      else if ((C->f & F_GRAPHQL) && is_upper(T[s])) style = LK_TYPE;
      else style = LK_VARIABLE;
      /* The '!' of a macro call joins the name, giving one token for "println!". */
      if (style == LK_FUNCTION && (C->f & F_MACRO_BANG) && AT(e) == '!') ++e;
  }
  tok(s, e, style);
  P = e;
}

/* ---- JSX ---- */

static int jsx_can_open(void) {
  /* After a value '<' means less-than. Two free frames are asked for, since the tag and the text
     after it each need one. */
  if (!(C->f & F_JSX) || prev_value || FN + 1 >= MAXF) return 0;
  u32 c = AT(P + 1);
  /* A letter or '_' starts a tag name, and '>' makes the fragment "<>". A closing "</" is not
     accepted here; it is met inside JSX text. */
  return is_alpha(c) || c == '>' || c == '_';
}

static void jsx_tag_open(void) {
  /* at '<' */
  u32 s = P;
  /* Takes "<" or "</" and the tag name, then leaves the attributes to jsx_tag_token through a new
     frame. The name is empty for fragments. */
  ++P;
  u8 closing = AT(P) == '/';
  if (closing) ++P;
  tok(s, P, LK_PUNCTUATION);
  u32 n = P;
  while (is_alnum(AT(n)) || AT(n) == '_' || AT(n) == '.' || AT(n) == '-' || AT(n) == ':' || AT(n) == '$') ++n;
  tok(P, n, LK_TAG);
  P = n;
  Frame* t = push(FR_JSX_TAG);
  /* The quote field is free in this kind of frame and holds whether the tag is a closing one. */
  if (t) t->q = closing;
}

static void jsx_tag_token(Frame* f) {
  /* Handles one piece of a tag per call: white space, an attribute name, '=', a value or the end.
     The frame stays until '>' or "/>". */
  u32 c = T[P];
  if (is_space(c)) { ++P; return; }
  if (c == '>' || (c == '/' && AT(P + 1) == '>')) {
    u32 self = c == '/';
    /* closing tag "</x>": the text frame below it ends too */
    int closing = f->q;
    u32 e = P + (self ? 2 : 1);
    tok(P, e, LK_PUNCTUATION);
    P = e;
    /* The tag frame goes first, so that for a closing tag the text frame of the element is on top. */
    pop_frame(f);
    if (closing) {
      if (FN && FS[FN - 1].kind == FR_JSX_TEXT) --FN;
      /* A finished element is a value; a '<' or '/' after it is an operator. */
      prev_value = 1;
    } else if (!self) {
      /* The text frame takes the place of the opening tag's frame and stays until the closing tag
         removes it. */
      push(FR_JSX_TEXT);
    } else {
      prev_value = 1;
    }
    return;
  }
  if (c == '{') {
    tok(P, P + 1, LK_PUNCTUATION);
    ++P;
    /* In attr={x} the code frame ends at its '}' in code_token, after which the tag frame is on
       top again. */
    Frame* code = push(FR_CODE);
    if (code) code->close = '}';
    prev_value = 0;
    return;
  }
  if (c == '"' || c == '\'') {
    /* Attribute values have no backslash escapes and may span lines, so only the same quote ends
       them. */
    u32 e = P + 1;
    while (e < LIM && T[e] != c) ++e;
    if (e < LIM) ++e;
    tok(P, e, LK_STRING);
    P = e;
    return;
  }
  if (c == '=') { tok(P, P + 1, LK_OPERATOR); ++P; return; }
  if (id_start_at(P)) {
    u32 e = P;
    while (e < LIM && (id_cont_at(e) || T[e] == '-' || T[e] == ':')) e += char_len(e);
    tok(P, e, LK_ATTRIBUTE);
    P = e;
    return;
  }
  /* Any other character in a tag is passed over without a style, which keeps the lexer moving. */
  P += char_len(P);
}

static void jsx_text_token(void) {
  u32 c = T[P];
  if (c == '<') {
    /* With no room for more frames the '<' falls through and is skipped as text. */
    if (FN + 1 < MAXF) { jsx_tag_open(); return; }
  }
  if (c == '{') {
    tok(P, P + 1, LK_PUNCTUATION);
    ++P;
    Frame* code = push(FR_CODE);
    if (code) code->close = '}';
    prev_value = 0;
    return;
  }
  if (c == '&') {
    /* An entity such as "&nbsp;" has to end within 12 bytes; a lone '&' is text. */
    u32 e = P + 1;
    while (e < P + 12 && (is_alnum(AT(e)) || AT(e) == '#')) ++e;
    if (AT(e) == ';' && e > P + 1) {
      tok(P, e + 1, LK_ESCAPE);
      P = e + 1;
      return;
    }
  }
  /* text runs to the next '<', '{' or '&' */
  u32 e = P + char_len(P);
  while (e < LIM && T[e] != '<' && T[e] != '{' && T[e] != '&') ++e;
  P = e;
}

/* ---- the code token ---- */

static int try_string(void) {
  /* Tries the forms that begin with a prefix first and the bare quotes after them. Returns 1 once
     something was consumed and 0 with P unchanged otherwise. */
  u32 c = T[P];
  u64 f = C->f;
  /* prefixed strings: r"", b"", f"", u8"", L"", @"", $"", r#""# */
  if (is_alpha(c) || c == '@' || c == '$') {
    /* A prefix is at most 3 characters long, which bounds the look-ahead for every ordinary
       identifier. */
    u32 i = P;
    while (i < P + 3 && (is_alpha(AT(i)) || is_digit(AT(i)) || AT(i) == '@' || AT(i) == '$')) ++i;
    u32 q = AT(i);
    u32 plen = i - P;
    if ((q == '"' || q == '\'') && plen > 0 && plen <= 3) {
      /* Each prefix letter sets a flag; an unknown letter clears ok, and the word is then left to
         be an identifier followed by a separate string. */
      u32 raw = 0, fmt = 0, byte = 0, verbatim = 0, interp = 0, ok = 1;
      for (u32 k = P; k < i; ++k) {
        u32 p = lower(T[k]);
        if (p == 'r') raw = 1;
        else if (p == 'f') fmt = 1;
        else if (p == 'b' || p == 'u' || p == 'l' || p == '8') byte = 1;
        else if (p == '@') verbatim = 1;
        else if (p == '$') interp = 1;
        else ok = 0;
      }
      (void)byte;
      if (ok && (f & F_PYPREFIX) && !verbatim && !interp) {
        /* Needs two more of the same quote after the first, whichever quote it is. */
        u32 triple = (f & F_TRIPLE) && AT(i + 1) == q && AT(i + 2) == q;
        /* With raw set a backslash is ordinary text, so r"\d" holds no escape; f turns on {...}.
           Only the triple form may span lines. */
        open_string(i + (triple ? 3 : 1), (u8)q, (u8)triple, raw ? 0 : '\\', fmt ? IN_BRACE : IN_NONE, 0, (u8)triple, 0, LK_STRING);
        prev_value = 1;
        return 1;
      }
      if (ok && (f & F_CS_STR) && q == '"' && (verbatim || interp) && !raw && !fmt) {
        /* A verbatim string has no backslash escapes, escapes a quote by doubling it and may span
           lines; '$' adds {...}. Both marks together combine all of this. */
        open_string(i + 1, '"', 0, verbatim ? 0 : '\\', interp ? IN_BRACE : IN_NONE, (u8)verbatim, (u8)verbatim, 0, LK_STRING);
        prev_value = 1;
        return 1;
      }
      if (ok && (f & F_OBJC_AT) && q == '"' && plen == 1 && verbatim) {
        open_string(i + 1, '"', 0, '\\', IN_NONE, 0, 0, 0, LK_STRING);
        prev_value = 1;
        return 1;
      }
      if (ok && (f & F_CPP_RAW) && q == '"' && !verbatim && !interp && !fmt) {
        if (raw) {
          /* R"delim( ... )delim" */
          u32 d = i + 1, dl = 0;
          while (dl < 16 && AT(d + dl) != '(' && AT(d + dl) != '"' && !is_space(AT(d + dl)) && AT(d + dl)) ++dl;
          if (AT(d + dl) == '(') {
            u32 k = d + dl + 1;
            while (k < LIM) {
              if (T[k] == ')') {
                u32 m = 0;
                while (m < dl && AT(k + 1 + m) == T[d + m]) ++m;
                /* The jump covers ')', the delimiter and the closing quote. Without a closer k
                   ends at the limit and the rest is string. */
                if (m == dl && AT(k + 1 + dl) == '"') { k = k + 2 + dl; break; }
              }
              ++k;
            }
            if (k > LIM) k = LIM;
            tok(P, k, LK_STRING);
            P = k;
            prev_value = 1;
            return 1;
          }
        } else {
          open_string(i + 1, '"', 0, '\\', IN_NONE, 0, 0, 0, LK_STRING);
          prev_value = 1;
          return 1;
        }
      }
      if (ok && (f & F_RUST_RAW) && !verbatim && !interp && !fmt) {
        if (q == '"') {
          /* Rust strings may span lines, with or without the raw prefix. */
          open_string(i + 1, '"', 0, raw ? 0 : '\\', IN_NONE, 0, 1, 0, LK_STRING);
          prev_value = 1;
          return 1;
        }
        /* The byte literal is accepted when it closes after one character or starts with an
           escape, as b'x' and b'\n' do. */
        if (q == '\'' && !raw && (AT(i + 2) == '\'' || AT(i + 1) == '\\')) {
          open_string(i + 1, '\'', 0, '\\', IN_NONE, 0, 0, 0, LK_STRING);
          prev_value = 1;
          return 1;
        }
      }
    }
    /* Raw strings with hashes. With none, the branch above has handled it; "r#name" has no quote
       after the hashes and stays an identifier. */
    if ((f & F_RUST_RAW) && (c == 'r' || (c == 'b' && AT(P + 1) == 'r'))) {
      u32 k = P + (c == 'b' ? 2 : 1), h = 0;
      while (AT(k) == '#' && h < 255) ++k, ++h;
      if (h > 0 && AT(k) == '"') {
        /* The number of hashes is kept in one byte of the frame, hence the stop at 255. */
        open_string(k + 1, '"', 0, 0, IN_NONE, 0, 1, (u8)h, LK_STRING);
        prev_value = 1;
        return 1;
      }
    }
    return 0;
  }
  if (c == '"' && (f & (F_DQ | F_SHELL))) {
    u32 triple = (f & F_TRIPLE) && AT(P + 1) == '"' && AT(P + 2) == '"';
    u8 interp = IN_NONE;
    /* A language with several of these flags gets the first that matches: Kotlin sets both dollar
       forms and is treated as the wider one. */
    if (f & F_INTERP_DOLLAR) interp = (f & F_PS) ? IN_PS : IN_DOLLAR;
    else if (f & F_DOLLAR_BRACE) interp = IN_DOLLAR_BRACE;
    else if (f & F_INTERP_HASH) interp = IN_HASH;
    else if (f & F_INTERP_SWIFT) interp = IN_SWIFT;
    /* PowerShell escapes with a backtick; the other configurations that reach this line use a
       backslash. */
    u8 esc = (f & F_PS) ? '`' : (f & F_DBL_QUOTE) && !(f & F_DQ) ? 0 : '\\';
    u8 ml = triple || (f & (F_SHELL | F_PS | F_NIX | F_DBL_QUOTE)) || !(f & (F_CHAR | F_JSX | F_REGEX | F_PYPREFIX));
    /* Where quotes also appear in regexes, character literals or prefixed strings, a plain string
       stops at the line end, so one stray quote does not colour the rest of the text. */
    if ((f & (F_REGEX | F_PYPREFIX | F_CHAR)) && !triple) ml = (f & (F_SHELL | F_PS)) != 0;
    open_string(P + (triple ? 3 : 1), '"', (u8)triple, esc, interp, (f & F_DBL_QUOTE) && !(f & F_DQ) ? 1 : (f & F_PS) ? 1 : 0, ml, 0, LK_STRING);
    prev_value = 1;
    return 1;
  }
  if (c == '\'') {
    /* After a value the quote is MATLAB's transpose, as in A'; returning 0 lets code_token make it
       an operator. */
    if ((f & F_TRANSPOSE) && prev_value) return 0;
    if ((f & F_NIX) && AT(P + 1) == '\'') {
      open_string(P + 2, '\'', 0, 0, IN_DOLLAR_BRACE, 0, 1, 0, LK_STRING);
      FS[FN - 1].triple = 0;
      /* closes at '' : handled as a doubled quote below */
      FS[FN - 1].q = '\'';
      FS[FN - 1].hashes = 0;
      FS[FN - 1].dbl = 0;
      FS[FN - 1].esc = 0;
      /* a single ' inside ''...'' is text: emulate with a two-quote closer */
      FS[FN - 1].triple = 2;
      prev_value = 1;
      return 1;
    }
    if (f & F_CHAR) {
      /* 'x', '\n', '\u{..}'; otherwise 'a is a lifetime or type variable */
      u32 e;
      if (AT(P + 1) == '\\') e = escape_end(P + 1);
      else e = P + 1 + (AT(P + 1) ? char_len(P + 1) : 0);
      /* In 'x' the byte at e is the quote, so it is a character. In <'a> it is '>', so the name is
         looked at next. An empty '' is not a character. */
      if (AT(e) == '\'' && AT(P + 1) != '\'' && AT(P + 1) != '\n') {
        u32 s = P;
        if (AT(P + 1) == '\\') {
          tok(s, P + 1, LK_STRING);
          tok(P + 1, e, LK_ESCAPE);
          tok(e, e + 1, LK_STRING);
        } else {
          tok(s, e + 1, LK_STRING);
        }
        P = e + 1;
        prev_value = 1;
        return 1;
      }
      if (id_start_at(P + 1)) {
        u32 k = scan_ident(P + 1);
        /* 'a followed by anything but a quote is a lifetime or a type variable; 'abc' goes on to
           be a string. */
        if (AT(k) != '\'') {
          tok(P, k, LK_TYPE);
          P = k;
          prev_value = 1;
          return 1;
        }
      }
      if (!(f & F_SQ)) {
        /* '...' with more than one character in a char language: still a string */
        open_string(P + 1, '\'', 0, '\\', IN_NONE, 0, 0, 0, LK_STRING);
        prev_value = 1;
        return 1;
      }
    }
    if (f & (F_SQ | F_SHELL | F_DBL_QUOTE | F_NO_ESC)) {
      u32 triple = (f & F_TRIPLE) && AT(P + 1) == '\'' && AT(P + 2) == '\'';
      /* In these languages a backslash within single quotes is an ordinary character. */
      u8 esc = (f & (F_NO_ESC | F_SHELL | F_DBL_QUOTE)) ? 0 : '\\';
      /* Shell, PowerShell and quote-doubling languages let a single-quoted string span lines. */
      u8 ml = triple || (f & (F_SHELL | F_DBL_QUOTE | F_PS)) != 0;
      u8 interp = (f & F_SQ_INTERP) ? IN_DOLLAR : IN_NONE;
      open_string(P + (triple ? 3 : 1), '\'', (u8)triple, esc, interp, (f & F_DBL_QUOTE) ? 1 : 0, ml, 0, LK_STRING);
      prev_value = 1;
      return 1;
    }
    return 0;
  }
  if (c == '`') {
    if (f & F_BT_TPL) {
      open_string(P + 1, '`', 0, '\\', IN_DOLLAR_BRACE, 0, 1, 0, LK_STRING);
      prev_value = 1;
      return 1;
    }
    if (f & F_BT_RAW) {
      open_string(P + 1, '`', 0, 0, IN_NONE, 0, 1, 0, LK_STRING);
      prev_value = 1;
      return 1;
    }
    if (f & F_SHELL) {
      /* Marks the backtick alone. The command between two of them is lexed as ordinary code. */
      tok(P, P + 1, LK_ESCAPE);
      ++P;
      return 1;
    }
  }
  return 0;
}

static int is_op_char(u32 c) { return str_has("+-*/%=&|^!<>~?:", c); }
static int is_punct_char(u32 c) { return str_has("()[]{},;.", c); }

static void code_token(void) {
  /* Consumes one token of code at P, or white space. The order of the tests matters: comments
     before strings, strings before names, and names before brackets and operators, since each
     group shares first characters with the ones after it. */
  u32 c = T[P];
  u64 f = C->f;
  Frame* top = FN ? &FS[FN - 1] : 0;

  if (c == '\n') {
    ++P;
    /* Set here and cleared by the first thing on the line that is not white space, so directives,
       keys and targets can be told by position. */
    bol = 1;
    /* The body begins on the line after the marker, so this is the one place where it starts. */
    if (hd_pending) heredoc_body();
    return;
  }
  if (is_space(c)) {
    /* Leaves bol and prev_value as they are: indentation does not end the start of a line, and "a
       / b" stays a division. */
    ++P;
    while (P < LIM && is_space(T[P]) && T[P] != '\n') ++P;
    return;
  }
  /* Kept in a local because bol has to be cleared before the tests below, some of which return
     early. */
  int line_start = bol;
  bol = 0;

  /* column-1 comments of fixed-form Fortran */
  if ((f & F_FIXED_FORM) && (P == 0 || T[P - 1] == '\n') && (c == 'c' || c == 'C' || c == '*' || c == '!')) {
    comment_token(P, line_end(P));
    return;
  }
  /* POD and =begin/=end */
  if ((f & F_POD) && c == '=' && (P == 0 || T[P - 1] == '\n') && is_alpha(AT(P + 1))) {
    /* Ruby's "=begin" ends at "=end"; any other such word opens Perl documentation, which ends at
       "=cut". */
    const char* closer = starts(P, "=begin") ? "=end" : "=cut";
    u32 i = line_end(P);
    while (i < LIM) {
      /* Steps over the line break, so the closer is compared at the start of each following line
         and nowhere else. */
      ++i;
      if (starts(i, closer)) { i = line_end(i); break; }
      i = line_end(i);
    }
    comment_token(P, i > LIM ? LIM : i);
    return;
  }
  /* Has to come before operators, or "//" would be read as two slashes. */
  if (try_comment()) return;

  /* C preprocessor and friends: the directive as a keyword */
  if ((f & F_PREPROC) && c == '#' && line_start) {
    /* Blanks after the '#' are allowed, as in "#  define". */
    u32 i = skip_blanks(P + 1);
    u32 e = i;
    while (is_alpha(AT(e))) ++e;
    tok(P, e, LK_KEYWORD);
    P = e;
    if (e - i == 7 && starts(i, "include")) {
      u32 a = skip_blanks(e);
      /* A header in angle brackets would be read as operators and names, so it is taken here; one
         in quotes goes through try_string. An unclosed '<' stops at the line end. */
      if (AT(a) == '<') {
        u32 b = a;
        while (b < LIM && T[b] != '>' && T[b] != '\n') ++b;
        if (AT(b) == '>') ++b;
        tok(a, b, LK_STRING);
        P = b;
      }
    }
    prev_value = 0;
    return;
  }
  if ((f & F_HASH_ATTR) && c == '#' && (AT(P + 1) == '[' || (AT(P + 1) == '!' && AT(P + 2) == '['))) {
    /* Brackets are counted, so #[cfg(any(a[0]))] ends at the outer ']'. An attribute that does not
       close on its line ends at the line break. */
    u32 i = P, depth = 0;
    while (i < LIM) {
      if (T[i] == '[') ++depth;
      else if (T[i] == ']' && --depth == 0) { ++i; break; }
      else if (T[i] == '\n') break;
      ++i;
    }
    tok(P, i, LK_META);
    P = i;
    return;
  }

  /* While a body is pending, a second marker on the line is read as an operator, since one
     terminator can be remembered. */
  if ((f & F_HEREDOC) && c == '<' && AT(P + 1) == '<' && !hd_pending && try_heredoc()) return;
  if ((f & F_ZIG_LINES) && c == '\\' && AT(P + 1) == '\\') {
    u32 e = line_end(P);
    tok(P, e, LK_STRING);
    P = e;
    prev_value = 1;
    return;
  }
  if ((f & F_LUA_LONG) && c == '[' && (AT(P + 1) == '[' || AT(P + 1) == '=')) {
    /* "[[" and "[==[" open a long string that needs the same number of '=' to close; "[=" without
       a second bracket falls through to punctuation. */
    u32 q = P + 1, eq = 0;
    while (AT(q) == '=') ++q, ++eq;
    if (AT(q) == '[') {
      u32 i = q + 1;
      while (i < LIM) {
        if (T[i] == ']') {
          u32 k2 = i + 1, e2 = 0;
          while (AT(k2) == '=') ++k2, ++e2;
          if (e2 == eq && AT(k2) == ']') { i = k2 + 1; break; }
        }
        ++i;
      }
      if (i > LIM) i = LIM;
      tok(P, i, LK_STRING);
      P = i;
      prev_value = 1;
      return;
    }
  }
  if ((f & F_CMAKE) && c == '[' && (AT(P + 1) == '[' || (AT(P + 1) == '=' && AT(P + 2) == '['))) {
    u32 q = P + 1, eq = 0;
    while (AT(q) == '=') ++q, ++eq;
    /* The same bracket form for CMake arguments; the text between is one string token, without
       variables. */
    u32 i = q + 1;
    while (i < LIM) {
      if (T[i] == ']') {
        u32 k2 = i + 1, e2 = 0;
        while (AT(k2) == '=') ++k2, ++e2;
        if (e2 == eq && AT(k2) == ']') { i = k2 + 1; break; }
      }
      ++i;
    }
    if (i > LIM) i = LIM;
    tok(P, i, LK_STRING);
    P = i;
    return;
  }
  /* Before numbers and names, because prefixes such as r or u8 would otherwise be read as
     identifiers. */
  if (try_string()) return;

  /* ".5" is a number where a value may start; after a value, as in "t.5", the dot is punctuation. */
  if (is_digit(c) || (c == '.' && is_digit(AT(P + 1)) && !prev_value)) {
    u32 e = scan_number(P);
    if (id_start_at(e) && !(f & F_SHELL)) { /* 2nd, 3d: not a number */
      ident_token(P, scan_ident(e));
      return;
    }
    /* File names and dates such as 2024-01 are words in a shell, not numbers; they are passed over
       without a style. */
    if ((f & F_SHELL) && (id_start_at(e) || AT(e) == '-' || AT(e) == '/')) { /* a word */
      u32 w = e;
      while (w < LIM && !is_space(T[w]) && !str_has(";|&()<>\"'`$", T[w])) ++w;
      P = w;
      prev_value = 1;
      return;
    }
    tok(P, e, LK_NUMBER);
    P = e;
    prev_value = 1;
    return;
  }

  /* $variables, ${...} and $(...) in code */
  if (c == '$' && (f & (F_DOLLAR_VAR | F_SHELL | F_MAKE | F_CMAKE))) {
    u32 n1 = AT(P + 1);
    /* The test of FN makes sure that the push below has a free slot. */
    if ((n1 == '(' || n1 == '{') && (f & (F_SHELL | F_MAKE | F_CMAKE | F_PS)) && FN < MAXF) {
      if (f & (F_MAKE | F_CMAKE)) {
        /* $(VAR) / ${VAR}: one variable token up to the closer */
        u32 close = n1 == '(' ? ')' : '}';
        u32 e = P + 2;
        while (e < LIM && T[e] != close && T[e] != '\n' && T[e] != '$') ++e;
        if (AT(e) == close) {
          tok(P, e + 1, LK_VARIABLE);
          P = e + 1;
          prev_value = 1;
          return;
        }
      }
      /* A shell's ${...} becomes one variable token up to the first '}' on the line, whatever
         operators it holds. */
      if (n1 == '{' && (f & F_SHELL)) {
        u32 e = P + 2;
        while (e < LIM && T[e] != '}' && T[e] != '\n') ++e;
        if (AT(e) == '}') ++e;
        tok(P, e, LK_VARIABLE);
        P = e;
        prev_value = 1;
        return;
      }
      tok(P, P + 2, LK_ESCAPE);
      P += 2;
      /* The embedded command is lexed as code until its closer is met at depth 0. */
      Frame* code = push(FR_CODE);
      code->close = (u8)(n1 == '(' ? ')' : '}');
      prev_value = 0;
      return;
    }
    if (id_start_at(P + 1) || ((f & (F_SHELL | F_MAKE)) && (is_digit(n1) || str_has("@#?*!$<^-_", n1)))) {
      /* A special parameter such as $1 or $@ is exactly two bytes; names run to their end. */
      u32 e = id_start_at(P + 1) ? scan_ident(P + 1) : P + 2;
      if ((f & F_PS) && AT(e) == ':' && id_start_at(e + 1)) e = scan_ident(e + 1); /* $env:PATH */
      tok(P, e, LK_VARIABLE);
      P = e;
      prev_value = 1;
      return;
    }
  }
  if (c == '@' && (f & F_AT_VAR) && (id_start_at(P + 1) || (AT(P + 1) == '@' && id_start_at(P + 2)))) {
    /* Ruby's class variables have two '@' signs, which are skipped before the name is scanned. */
    u32 e = scan_ident(P + (AT(P + 1) == '@' ? 2 : 1));
    tok(P, e, LK_VARIABLE);
    P = e;
    prev_value = 1;
    return;
  }
  if (c == '@' && (f & (F_ANNOT | F_OBJC_AT)) && id_start_at(P + 1)) {
    /* Takes dotted decorators such as @app.route as one token; a dot that no name follows is left
       out. */
    u32 e = scan_ident(P + 1);
    while (AT(e) == '.' && id_start_at(e + 1)) e = scan_ident(e + 1);
    /* In Objective-C words such as @interface are keywords, while elsewhere the sign marks an
       annotation. */
    tok(P, e, (f & F_OBJC_AT) && !(f & F_ANNOT) ? LK_KEYWORD : LK_META);
    P = e;
    return;
  }
  /* The colon has to stand free: "a::b", "key:value" and "f():x" are not symbols because of what
     stands on either side. */
  if (c == ':' && (f & F_COLON_SYM) && AT(P + 1) != ':' && (P == 0 || (T[P - 1] != ':' && !id_cont_at(P - 1) && T[P - 1] != ')' && T[P - 1] != ']')) &&
      (id_start_at(P + 1) || AT(P + 1) == '"')) {
    if (AT(P + 1) == '"') {
      /* A quoted symbol is a string in everything but colour, so it goes through the string
         machinery with the constant style. */
      open_string(P + 2, '"', 0, '\\', IN_NONE, 0, 0, 0, LK_CONSTANT);
      return;
    }
    u32 e = scan_ident(P + 1);
    if (AT(e) == '?' || AT(e) == '!') ++e;
    tok(P, e, LK_CONSTANT);
    P = e;
    prev_value = 1;
    return;
  }
  if ((f & F_ERLANG) && c == '$' && AT(P + 1)) {
    /* A character literal: $a is two bytes and $\n ends where the escape ends. */
    u32 e = AT(P + 1) == '\\' ? escape_end(P + 1) : P + 1 + char_len(P + 1);
    tok(P, e, LK_STRING);
    P = e;
    prev_value = 1;
    return;
  }
  if ((f & F_ERLANG) && c == '?' && id_start_at(P + 1)) {
    u32 e = scan_ident(P + 1);
    tok(P, e, LK_META);
    P = e;
    prev_value = 1;
    return;
  }
  if ((f & F_SIGIL) && c == '~' && is_alpha(AT(P + 1)) && str_has("/|\"'([{<", AT(P + 2))) {
    u32 open = AT(P + 2);
    /* Brackets close with their partner; any other delimiter, such as '/' or '|', closes with
       itself. */
    u32 close = open == '(' ? ')' : open == '[' ? ']' : open == '{' ? '}' : open == '<' ? '>' : open;
    u32 e = P + 3;
    while (e < LIM && T[e] != close) e += T[e] == '\\' ? 2 : 1;
    if (e < LIM) ++e;
    while (is_alpha(AT(e))) ++e;
    /* Skipping two bytes for a backslash can step over the limit, so the end is brought back. */
    if (e > LIM) e = LIM;
    tok(P, e, is_alpha(AT(P + 1)) && lower(AT(P + 1)) == 'r' ? LK_REGEXP : LK_STRING);
    P = e;
    prev_value = 1;
    return;
  }

  /* Names at the start of a line may be rule targets or variables; what follows the word decides
     between them. */
  if ((f & F_MAKE) && line_start && c != '\t' && (id_start_at(P) || c == '.' || c == '%')) {
    /* make: "target:" rules and "VAR =" assignments at line start */
    u32 w = P;
    while (w < LIM && (id_cont_at(w) || str_has(".-/%$()", T[w]))) ++w;
    u32 a = next_nonblank(w);
    /* The test for '=' keeps "CC := gcc" from being a target, and the table lookup keeps
       directives out. */
    if (AT(a) == ':' && AT(a + 1) != '=' && ht_find(P, w - P) == W_NONE) {
      tok(P, w, LK_FUNCTION);
      P = w;
      return;
    }
    /* Covers =, :=, ?=, += and !=. The operator itself is left for the next turn. */
    if (AT(a) == '=' || (str_has(":?+!", AT(a)) && AT(a + 1) == '=')) {
      if (ht_find(P, w - P) == W_NONE) {
        tok(P, w, LK_VARIABLE);
        P = w;
        return;
      }
    }
  }
  if ((f & F_INI) && line_start) {
    /* [section] headers and key = value lines */
    if (c == '[') {
      u32 e = line_end(P), k = P;
      while (k < e && T[k] != ']') ++k;
      if (k < e) {
        /* TOML's [[table]] has two opening brackets. */
        u32 o = AT(P + 1) == '[' ? 2 : 1;
        tok(P, P + o, LK_PUNCTUATION);
        u32 ne = P + o;
        while (ne < k && (id_cont_at(ne) || T[ne] == '.' || T[ne] == '-' || T[ne] == '"')) ++ne;
        tok(P + o, ne, LK_TYPE);
        /* Only the name is taken here. The rest of the header is lexed as usual, which gives
           attributes in [node name="x"] their styles. */
        P = ne;
        return;
      }
    }
    u32 k = P;
    if (c == '"' || c == '\'') {
      ++k;
      while (k < LIM && T[k] != c && T[k] != '\n') ++k;
      if (AT(k) == c) ++k;
    } else {
      while (k < LIM && (id_cont_at(k) || T[k] == '-' || T[k] == '.' || T[k] == '/' || T[k] == ':')) k += char_len(k);
    }
    /* A word at the start of a line is a key only when '=' follows it, so values continued over
       several lines are not mistaken for keys. */
    if (k > P && AT(next_nonblank(k)) == '=') {
      tok(P, k, LK_PROPERTY);
      P = k;
      return;
    }
  }

  if (id_start_at(P)) {
    u32 e = scan_ident(P);
    if ((f & F_INI) && AT(e) == '=' && top == 0) { /* key=value inside a [section ...] header */
      tok(P, e, LK_ATTRIBUTE);
      P = e;
      return;
    }
    /* A hyphen joins two parts when a name follows it directly, so "a - b" is still an operator. */
    if ((f & F_HASH_PAREN_ID)) while (AT(e) == '-' && id_start_at(e + 1)) e = scan_ident(e + 1);
    /* The capital letter tells a command such as Get-Item from a subtraction of two names. */
    if ((f & F_PS) && AT(e) == '-' && is_alpha(AT(e + 1)) && is_upper(T[P])) { /* Verb-Noun */
      u32 k = scan_ident(e + 1);
      tok(P, k, LK_FUNCTION);
      P = k;
      prev_value = 1;
      return;
    }
    if (f & F_SHELL) {
      /* a shell word: keyword, assignment, command or argument */
      u32 w = e;
      while (w < LIM && (id_cont_at(w) || T[w] == '-' || T[w] == '.' || T[w] == '/')) w += char_len(w);
      u8 cls = ht_find(P, e - P);
      /* A keyword has to be the whole word: in "if-up" the first part is not the keyword. */
      if (w == e && cls != W_NONE) {
        ident_token(P, e);
        if (cls == W_KEYWORD || cls == W_DEF) prev_value = 0;
        return;
      }
      if (AT(w) == '=' && w == e) {
        tok(P, e, LK_VARIABLE);
        P = e;
        return;
      }
      /* name() defines a function; the parentheses become punctuation in the following turns. */
      if (!prev_value && w == e && AT(skip_blanks(e)) == '(' && AT(skip_blanks(e) + 1) == ')') {
        tok(P, e, LK_FUNCTION);
        P = e;
        return;
      }
      /* For shells prev_value also means that the command word has been seen. The first word is
         styled as a function and later ones are passed over; operators and ';' clear the flag. */
      if (!prev_value) {
        tok(P, w, LK_FUNCTION);
        prev_value = 1;
      }
      P = w;
      return;
    }
    ident_token(P, e);
    return;
  }

  /* brackets that close interpolations and embedded code */
  if (top && top->kind == FR_CODE) {
    /* Keeps the frame's bracket depth right; the bracket itself then falls through and is styled
       as punctuation. */
    if (c == '{' || c == '(' || c == '[') {
      if (top->depth < 0xFFFFFFF) ++top->depth;
    } else if (c == '}' || c == ')' || c == ']') {
      /* Only the closer noted in the frame ends it, and only when no inner bracket is open. */
      if (top->depth == 0 && c == top->close) {
        --FN;
        Frame* below = FN ? &FS[FN - 1] : 0;
        /* The closer is styled to match its opener, which was an escape inside a string and
           punctuation inside JSX. */
        tok(P, P + 1, below && below->kind == FR_STR ? LK_ESCAPE : LK_PUNCTUATION);
        ++P;
        prev_value = 1;
        return;
      }
      if (top->depth) --top->depth;
    }
  }

  if (c == '<' && jsx_can_open()) {
    jsx_tag_open();
    return;
  }
  if (c == '/' && (f & F_REGEX) && !prev_value && AT(P + 1) != '/' && AT(P + 1) != '*' && AT(P + 1) != '\n') {
    /* a regex literal: to the closing slash outside a class, on one line */
    u32 i = P + 1, cls = 0, rl = look_limit(P, LIM);
    while (i < rl && T[i] != '\n') {
      /* An escaped character is skipped as a pair, so "\/" does not end the literal. */
      if (T[i] == '\\') { i += 2; continue; }
      /* Inside [...] a slash is an ordinary character: /[/]x/ ends at the last one. */
      if (T[i] == '[') cls = 1;
      else if (T[i] == ']') cls = 0;
      else if (T[i] == '/' && !cls) break;
      ++i;
    }
    /* Without a closing slash on the line, or within the look-ahead, the '/' is read as an
       operator below. */
    if (i < rl && T[i] == '/') {
      ++i;
      while (is_alpha(AT(i))) ++i;
      tok(P, i, LK_REGEXP);
      P = i;
      prev_value = 1;
      return;
    }
  }
  if ((f & F_PS) && c == '-' && is_alpha(AT(P + 1)) && (P == 0 || is_space(T[P - 1]))) {
    u32 e = scan_ident(P + 1);
    tok(P, e, LK_ATTRIBUTE);
    P = e;
    return;
  }
  if ((f & F_SHELL) && c == '-' && !prev_value) {
    /* an option word */
    u32 w = P;
    while (w < LIM && !is_space(T[w]) && !str_has(";|&()<>\"'`$", T[w])) ++w;
    tok(P, w, LK_ATTRIBUTE);
    P = w;
    return;
  }
  if (is_punct_char(c)) {
    tok(P, P + 1, LK_PUNCTUATION);
    ++P;
    /* After a closing bracket a value is complete, so the slash in "(a) / b" divides. */
    prev_value = c == ')' || c == ']' || c == '}';
    if (c == '.') prev_value = 0;
    return;
  }
  if (is_op_char(c)) {
    u32 e = P + 1;
    while (e < P + 3 && is_op_char(AT(e)) && !(AT(e) == '/' && (AT(e + 1) == '/' || AT(e + 1) == '*'))) ++e;
    tok(P, e, LK_OPERATOR);
    P = e;
    prev_value = (f & F_TRANSPOSE) && c == '\'' ? 1 : 0;
    return;
  }
  if ((f & F_TRANSPOSE) && c == '\'') {
    /* The result of a transpose is a value again, so A'' gives two operators. */
    tok(P, P + 1, LK_OPERATOR);
    ++P;
    prev_value = 1;
    return;
  }
  /* Anything left has no style; the whole character is skipped so that the turn makes progress. */
  P += char_len(P);
}

static void reset_code_state(void) {
  /* Clears what a previous run may have left, since all of this is global. The configuration and
     the keyword table are kept. */
  FN = 0;
  prev_value = 0;
  bol = 1;
  next_class = 0;
  hd_pending = 0;
  hd_start = hd_len = 0;
}

static void use_cfg(const Cfg* cfg) {
  C = cfg;
  /* Rebuilding costs a pass over the table and the lists. A text with many short pieces of one
     language, such as markup with embedded expressions, skips it for pieces that follow one
     another. */
  if (ht_owner != cfg) {
    for (u32 i = 0; i < HT_SIZE; ++i) ht_len[i] = 0;
    /* Has to be set before the lists are added, because the hash depends on it. */
    ht_ci = (cfg->f & F_CI) != 0;
    /* The order is the priority for words in several lists: "dynamic" is both a keyword and a type
       for Dart and comes out as a keyword. */
    ht_add_list(cfg->kw, W_KEYWORD);
    ht_add_list(cfg->types, W_TYPE);
    ht_add_list(cfg->consts, W_CONST);
    ht_add_list(cfg->fns, W_BUILTIN_FN);
    ht_owner = cfg;
    /* Reads the extra characters through C, which was set above. */
    fill_id_ascii();
  }
}

/* Lexes [P, end) with cfg; `stop` (optional) ends the range early when it
 * appears outside strings and comments at nesting level 0 (PHP's "?>"). */
static void lex_code(const Cfg* cfg, u32 end, const char* stop) {
  /* Needs P at or before end. It clears the frame stack at both ends, so it must not be started
     while another lex_code is still at work; the markup and markdown lexers that lead here keep no
     frames. */
  u32 saved = LIM;
  LIM = end;
  use_cfg(cfg);
  reset_code_state();
  while (P < LIM) {
    step();
    /* Remembered for the progress check at the end of the turn. */
    u32 before = P, fn_before = FN;
    Frame* top = FN ? &FS[FN - 1] : 0;
    /* The empty stack is what keeps a "?>" inside an open string or embedded code from ending the
       range. */
    if (stop && FN == 0 && T[P] == (u8)stop[0] && starts(P, stop)) break;
    if (top && top->kind == FR_STR) scan_string(top);
    else if (top && top->kind == FR_JSX_TAG) jsx_tag_token(top);
    else if (top && top->kind == FR_JSX_TEXT) jsx_text_token();
    else code_token();
    /* A turn has to move P or remove a frame. A one-line string that meets the line break at once,
       for example, moves nothing but pops its frame. JSX text that opened a frame is let through
       as well; anything else would loop for ever. */
    if (P <= before && FN >= fn_before && !(top && top->kind == FR_JSX_TEXT && FN > fn_before)) __builtin_trap();
  }
  /* Strings and tags still open at the end of the range are dropped, so they do not leak into what
     follows. */
  FN = 0;
  LIM = saved;
}

/* ------------------------------------------------------------------------ */
/* [SECTION] language configurations */

#define C_KW "auto break case const continue default do else enum~ extern for goto if inline register restrict return sizeof static struct~ switch typedef union~ volatile while _Alignas _Alignof _Atomic _Generic _Noreturn _Static_assert _Thread_local alignas alignof static_assert thread_local typeof"
#define C_TYPES "void char short int long float double signed unsigned bool _Bool _Complex size_t ssize_t ptrdiff_t intptr_t uintptr_t int8_t int16_t int32_t int64_t uint8_t uint16_t uint32_t uint64_t wchar_t char8_t char16_t char32_t FILE"
#define C_CONSTS "NULL true false nullptr EOF stdin stdout stderr"
/* Adjacent literals are joined by the compiler, so the added part has to begin with a space;
   otherwise it would fuse with the last word of C_KW. */
#define CPP_KW C_KW " class~ namespace~ template typename public private protected virtual override final friend operator new delete this using try catch throw noexcept explicit mutable constexpr consteval constinit concept~ requires co_await co_return co_yield decltype dynamic_cast static_cast reinterpret_cast const_cast export import module and or not xor"

/* F_CPP_RAW is set for C too: it provides the u8"" and L"" prefixes and the digit separators. */
static const Cfg CFG_C = {C_KW, C_TYPES, C_CONSTS, 0, {"//", 0, 0}, {"/*", 0}, {"*/", 0}, "/** /*! /// //!", 0, 0,
                          F_PREPROC | F_DQ | F_CHAR | F_CAPS | F_CPP_RAW};
static const Cfg CFG_CPP = {CPP_KW, C_TYPES " string vector map set unique_ptr shared_ptr optional", C_CONSTS, 0, {"//", 0, 0}, {"/*", 0}, {"*/", 0}, "/** /*! /// //!", 0, 0,
                            F_PREPROC | F_DQ | F_CHAR | F_CAPS | F_CPP_RAW};
static const Cfg CFG_CUDA = {CPP_KW " __global__ __device__ __host__ __shared__ __constant__ __managed__ __restrict__ __syncthreads", C_TYPES " dim3 float2 float3 float4 int2 int3 int4 uint3 cudaError_t cudaStream_t", C_CONSTS " threadIdx blockIdx blockDim gridDim warpSize", 0, {"//", 0, 0}, {"/*", 0}, {"*/", 0}, "/** /*! /// //!", 0, 0,
                             F_PREPROC | F_DQ | F_CHAR | F_CAPS | F_CPP_RAW};
static const Cfg CFG_OBJC = {CPP_KW " self super id instancetype nonatomic atomic strong weak copy assign readonly readwrite nullable nonnull __block __weak __strong in out inout oneway", C_TYPES " BOOL SEL IMP Class NSInteger NSUInteger CGFloat", C_CONSTS " YES NO nil Nil", 0, {"//", 0, 0}, {"/*", 0}, {"*/", 0}, "/** /*! /// //!", 0, 0,
                             F_PREPROC | F_DQ | F_CHAR | F_CAPS | F_CPP_RAW | F_OBJC_AT};
/* '$' and '@' count as name characters, which lets words such as $if be looked up in the keyword
   list. */
static const Cfg CFG_C3 = {"module import fn^ macro^ struct~ union~ enum~ fault~ bitstruct~ distinct def const var return if else for foreach foreach_r while do switch case default nextcase break continue defer try catch assert asm extern static inline tlocal private public $if $else $endif $for $foreach $switch $case $default $typeof $sizeof", "void bool char ichar short ushort int uint long ulong int128 uint128 float double float16 float128 iptr uptr isz usz any typeid anyfault String ZString", "true false null", 0, {"//", 0, 0}, {"/*", 0}, {"*/", 0}, "<* /** ///", "$@", 0,
                           F_DQ | F_CHAR | F_CAPS | F_BT_RAW | F_NEST};
static const Cfg CFG_GLSL = {"attribute const uniform varying buffer shared coherent volatile restrict readonly writeonly layout centroid flat smooth noperspective patch sample break continue do for while switch case default if else subroutine in out inout invariant precise discard return struct~ precision highp mediump lowp", "void bool int uint float double vec2 vec3 vec4 dvec2 dvec3 dvec4 bvec2 bvec3 bvec4 ivec2 ivec3 ivec4 uvec2 uvec3 uvec4 mat2 mat3 mat4 mat2x2 mat3x3 mat4x4 sampler1D sampler2D sampler3D samplerCube sampler2DShadow image2D", "true false gl_Position gl_FragCoord gl_FragColor gl_VertexID gl_InstanceID gl_GlobalInvocationID gl_LocalInvocationID", 0, {"//", 0, 0}, {"/*", 0}, {"*/", 0}, "/** ///", 0, 0,
                             F_PREPROC | F_DQ | F_CAPS};
static const Cfg CFG_HLSL = {"cbuffer tbuffer register packoffset static const uniform in out inout inline extern shared groupshared volatile precise nointerpolation linear centroid noperspective sample row_major column_major break continue discard do for while if else switch case default return struct~ class~ interface~ typedef namespace~ technique pass compile", "void bool int uint dword half float double min16float float2 float3 float4 float2x2 float3x3 float4x4 int2 int3 int4 uint2 uint3 uint4 half2 half3 half4 matrix vector Texture2D Texture3D TextureCube SamplerState SamplerComparisonState RWTexture2D StructuredBuffer RWStructuredBuffer ByteAddressBuffer", "true false", 0, {"//", 0, 0}, {"/*", 0}, {"*/", 0}, "/** ///", 0, 0,
                             F_PREPROC | F_DQ | F_CAPS};
static const Cfg CFG_WGSL = {"fn^ struct~ var let const override alias~ return if else loop for while switch case default break continue continuing discard enable requires diagnostic fallthrough const_assert", "bool i32 u32 f32 f16 vec2 vec3 vec4 vec2f vec3f vec4f vec2i vec3i vec4i vec2u vec3u vec4u mat2x2 mat3x3 mat4x4 mat4x4f array atomic ptr sampler sampler_comparison texture_2d texture_3d texture_cube texture_storage_2d texture_depth_2d function private workgroup uniform storage read write read_write", "true false", 0, {"//", 0, 0}, {"/*", 0}, {"*/", 0}, "/** ///", 0, 0,
                             F_DQ | F_CAPS | F_ANNOT | F_NEST};
static const Cfg CFG_GDSHADER = {"shader_type render_mode uniform varying const struct~ in out inout flat smooth lowp mediump highp return if else for while do switch case default break continue discard group_uniforms instance global void", "bool bvec2 bvec3 bvec4 int ivec2 ivec3 ivec4 uint uvec2 uvec3 uvec4 float vec2 vec3 vec4 mat2 mat3 mat4 sampler2D isampler2D usampler2D sampler2DArray sampler3D samplerCube", "true false VERTEX FRAGCOORD UV COLOR ALBEDO ALPHA NORMAL TIME SCREEN_UV TEXTURE ROUGHNESS METALLIC EMISSION", 0, {"//", 0, 0}, {"/*", 0}, {"*/", 0}, "/** ///", 0, 0,
                                 F_PREPROC | F_DQ | F_CAPS};
static const Cfg CFG_PROTO = {"syntax edition import package option message~ enum~ service~ rpc^ returns stream oneof~ map repeated optional required reserved extensions extend to max weak public group", "double float int32 int64 uint32 uint64 sint32 sint64 fixed32 fixed64 sfixed32 sfixed64 bool string bytes", "true false", 0, {"//", 0, 0}, {"/*", 0}, {"*/", 0}, "/** ///", 0, 0,
                              F_DQ | F_SQ | F_CAPS};
static const Cfg CFG_SOLIDITY = {"pragma solidity import as from contract~ interface~ library~ abstract is function^ modifier^ event~ error~ struct~ enum~ mapping constructor fallback receive public private internal external pure view payable nonpayable constant immutable override virtual memory storage calldata returns return if else for while do break continue emit revert require assert new delete using unchecked try catch assembly let type", "address bool string bytes byte int uint int8 int16 int32 int64 int128 int256 uint8 uint16 uint32 uint64 uint128 uint256 bytes1 bytes4 bytes32 fixed ufixed", "true false wei gwei ether seconds minutes hours days weeks this msg block tx now", 0, {"//", 0, 0}, {"/*", 0}, {"*/", 0}, "/// /**", 0, 0,
                                 F_DQ | F_SQ | F_CAPS};

static const Cfg CFG_CSHARP = {"abstract as base break case catch checked class~ const continue default delegate do else enum~ event explicit extern finally fixed for foreach goto if implicit in interface~ internal is lock namespace~ new operator out override params private protected public readonly record~ ref return sealed sizeof stackalloc static struct~ switch this throw try typeof unchecked unsafe using virtual volatile while async await var dynamic get set init value when where yield nameof with required file global partial", "bool byte sbyte char decimal double float int uint long ulong short ushort object string void nint nuint", "true false null", 0, {"//", 0, 0}, {"/*", 0}, {"*/", 0}, "/// /**", 0, 0,
                               F_PREPROC | F_DQ | F_CHAR | F_CAPS | F_CS_STR | F_TRIPLE};
static const Cfg CFG_JAVA = {"abstract assert break case catch class~ const continue default do else enum~ extends final finally for goto if implements import instanceof interface~ native new package private protected public return static strictfp super switch synchronized this throw throws transient try volatile while var record~ sealed permits non-sealed yield module requires exports opens uses provides", "boolean byte char short int long float double void String Object Integer Long Double Boolean", "true false null", 0, {"//", 0, 0}, {"/*", 0}, {"*/", 0}, "/**", 0, 0,
                             F_DQ | F_CHAR | F_CAPS | F_ANNOT | F_TRIPLE};
/* F_INTERP_DOLLAR is tested first in try_string, so "$name" as well as "${...}" is recognised. */
static const Cfg CFG_KOTLIN = {"package import class~ interface~ object~ fun^ val var typealias~ constructor init companion data sealed enum annotation inner open abstract final override private protected public internal lateinit const inline noinline crossinline reified suspend tailrec operator infix external vararg if else when for while do return break continue throw try catch finally is as in out by where this super get set field it", "Any Unit Nothing Int Long Short Byte Double Float Boolean Char String Array List Map Set", "true false null", 0, {"//", 0, 0}, {"/*", 0}, {"*/", 0}, "/**", 0, 0,
                               F_DQ | F_CHAR | F_CAPS | F_ANNOT | F_TRIPLE | F_INTERP_DOLLAR | F_NEST | F_DOLLAR_BRACE};
static const Cfg CFG_SCALA = {"abstract case catch class~ def^ do else enum~ export extends final finally for forSome given if implicit import lazy match new object~ override package private protected return sealed super then this throw trait~ try type~ using val var while with yield derives end extension inline opaque transparent", "Int Long Short Byte Double Float Boolean Char String Unit Any AnyRef Nothing Option List Seq Map Set", "true false null None Nil", 0, {"//", 0, 0}, {"/*", 0}, {"*/", 0}, "/**", 0, 0,
                              F_DQ | F_CHAR | F_CAPS | F_ANNOT | F_TRIPLE | F_INTERP_DOLLAR | F_NEST};
/* F_PYPREFIX is borrowed for r"..." strings, and F_SQ_INTERP makes single quotes interpolate like
   double ones. */
static const Cfg CFG_DART = {"abstract as assert async await base break case catch class~ const continue covariant default deferred do dynamic else enum~ export extends extension external factory final finally for Function get hide if implements import in interface is late library mixin~ new of on operator part required rethrow return sealed set show static super switch sync this throw try typedef var void when while with yield", "int double num bool String List Map Set Object Future Stream Iterable Never Null dynamic", "true false null", 0, {"//", 0, 0}, {"/*", 0}, {"*/", 0}, "/// /**", 0, 0,
                             F_DQ | F_SQ | F_CAPS | F_ANNOT | F_TRIPLE | F_INTERP_DOLLAR | F_NEST | F_PYPREFIX | F_SQ_INTERP};
static const Cfg CFG_SWIFT = {"associatedtype class~ deinit enum~ extension~ fileprivate func^ import init inout internal let open operator private precedencegroup protocol~ public rethrows static struct~ subscript typealias~ var break case catch continue default defer do else fallthrough for guard if in repeat return throw switch where while as is try await async throws super self Self some any actor~ nonisolated mutating nonmutating override final lazy weak unowned convenience required indirect get set willSet didSet", "Int Int8 Int16 Int32 Int64 UInt UInt8 UInt32 UInt64 Double Float Bool String Character Void Array Dictionary Set Optional Any AnyObject", "true false nil", 0, {"//", 0, 0}, {"/*", 0}, {"*/", 0}, "/// /**", 0, 0,
                              F_PREPROC | F_DQ | F_CAPS | F_ANNOT | F_TRIPLE | F_INTERP_SWIFT | F_NEST};
/* Without F_CAPS, since a capital letter in Go marks an exported name and not a type. */
static const Cfg CFG_GO = {"break case chan const continue default defer else fallthrough for func^ go goto if import interface map package range return select struct switch type~ var", "bool byte complex64 complex128 error float32 float64 int int8 int16 int32 int64 rune string uint uint8 uint16 uint32 uint64 uintptr any comparable", "true false nil iota", "append cap clear close complex copy delete imag len make max min new panic print println real recover", {"//", 0, 0}, {"/*", 0}, {"*/", 0}, 0, 0, 0,
                           F_DQ | F_CHAR | F_BT_RAW};
/* F_CHAR tells 'a' from the lifetime 'a. Some, None, Ok and Err are listed as constants, which
   stops them from being styled as types or calls. */
static const Cfg CFG_RUST = {"as async await break const continue crate dyn else enum~ extern fn^ for if impl in let loop match mod move mut pub ref return self Self static struct~ super trait~ type~ union~ unsafe use where while yield macro_rules", "i8 i16 i32 i64 i128 isize u8 u16 u32 u64 u128 usize f32 f64 bool char str String Vec Option Result Box", "true false None Some Ok Err", 0, {"//", 0, 0}, {"/*", 0}, {"*/", 0}, "/// //! /** /*!", 0, 0,
                             F_DQ | F_CHAR | F_CAPS | F_RUST_RAW | F_NEST | F_MACRO_BANG | F_HASH_ATTR};
/* '@' starts a name here, so @import( is one identifier and is styled as a call. */
static const Cfg CFG_ZIG = {"addrspace align allowzero and anyframe anytype asm async await break callconv catch comptime const continue defer else enum~ errdefer error export extern fn^ for if inline linksection noalias noinline nosuspend opaque or orelse packed pub resume return struct~ suspend switch test threadlocal try union~ unreachable usingnamespace var volatile while", "i8 i16 i32 i64 i128 isize u8 u16 u32 u64 u128 usize f16 f32 f64 f80 f128 bool void noreturn type anyerror comptime_int comptime_float c_int c_uint c_long c_char anyopaque", "true false null undefined", 0, {"//", 0, 0}, {0, 0}, {0, 0}, "/// //!", "@", 0,
                            F_DQ | F_CHAR | F_CAPS | F_ZIG_LINES};
static const Cfg CFG_GROOVY = {"abstract as assert break case catch class~ const continue def default do else enum~ extends final finally for goto if implements import in instanceof interface~ native new package private protected public return static super switch synchronized this throw throws trait~ transient try var void volatile while", "boolean byte char short int long float double String Object List Map", "true false null", 0, {"//", "#!", 0}, {"/*", 0}, {"*/", 0}, "/**", 0, 0,
                               F_DQ | F_SQ | F_CAPS | F_ANNOT | F_TRIPLE | F_INTERP_DOLLAR};
static const Cfg CFG_GLEAM = {"as assert auto case const delegate derive echo else fn^ if implement import let macro opaque panic pub test todo type~ use", "Int Float String Bool List Nil Result BitArray", "True False Nil Ok Error", 0, {"//", 0, 0}, {0, 0}, {0, 0}, "/// ////", 0, 0,
                              F_DQ | F_CAPS | F_ANNOT};

#define JS_KW "async await break case catch class~ const continue debugger default delete do else export extends finally for from function^ get if import in instanceof let new of return set static super switch this throw try typeof var void while with yield as"
#define TS_KW JS_KW " abstract declare enum~ implements interface~ keyof namespace~ private protected public readonly type~ infer is satisfies unique override accessor module asserts"
#define JS_CONSTS "true false null undefined NaN Infinity"
/* "#!" is listed as a line comment to cover a script's first line; '$' belongs to names. */
static const Cfg CFG_JS = {JS_KW, 0, JS_CONSTS, 0, {"//", "#!", 0}, {"/*", 0}, {"*/", 0}, "/**", "$", 0,
                           F_DQ | F_SQ | F_BT_TPL | F_REGEX | F_CAPS};
static const Cfg CFG_JSX = {JS_KW, 0, JS_CONSTS, 0, {"//", "#!", 0}, {"/*", 0}, {"*/", 0}, "/**", "$", 0,
                            F_DQ | F_SQ | F_BT_TPL | F_REGEX | F_CAPS | F_JSX};
static const Cfg CFG_TS = {TS_KW, "any boolean number string symbol bigint object never unknown void", JS_CONSTS, 0, {"//", "#!", 0}, {"/*", 0}, {"*/", 0}, "/**", "$", 0,
                           F_DQ | F_SQ | F_BT_TPL | F_REGEX | F_CAPS | F_ANNOT};
static const Cfg CFG_TSX = {TS_KW, "any boolean number string symbol bigint object never unknown void", JS_CONSTS, 0, {"//", "#!", 0}, {"/*", 0}, {"*/", 0}, "/**", "$", 0,
                            F_DQ | F_SQ | F_BT_TPL | F_REGEX | F_CAPS | F_ANNOT | F_JSX};

static const Cfg CFG_PYTHON = {"and as assert async await break class~ continue def^ del elif else except finally for from global if import in is lambda nonlocal not or pass raise return try while with yield match case type", "int float complex str bytes bytearray bool list tuple dict set frozenset object type", "True False None NotImplemented Ellipsis self cls __name__", "print len range open isinstance super enumerate zip map filter sorted min max sum abs any all repr getattr setattr hasattr", {"#", 0, 0}, {0, 0}, {0, 0}, 0, 0, 0,
                               F_DQ | F_SQ | F_TRIPLE | F_PYPREFIX | F_ANNOT | F_CAPS};
static const Cfg CFG_GDSCRIPT = {"if elif else for while match when break continue pass return class~ class_name extends is in as self signal func^ static const enum~ var breakpoint preload await yield assert void and or not super get set", "bool int float String StringName NodePath Vector2 Vector2i Vector3 Vector3i Vector4 Color Rect2 Transform2D Transform3D Basis Quaternion Array Dictionary PackedByteArray PackedStringArray Node Object Callable Signal", "true false null PI TAU INF NAN", "print len range load preload", {"#", 0, 0}, {0, 0}, {0, 0}, "##", 0, 0,
                                 F_DQ | F_SQ | F_TRIPLE | F_PYPREFIX | F_ANNOT | F_CAPS | F_DOLLAR_VAR};
/* The trailing "?!" characters let names such as empty? be one word, and the keyword defined?
   depends on them. */
static const Cfg CFG_RUBY = {"BEGIN END alias and begin break case class~ def^ defined? do else elsif end ensure for if in module~ next not or redo rescue retry return super then undef unless until when while yield require require_relative include extend attr_accessor attr_reader attr_writer private protected public raise lambda proc loop puts", 0, "true false nil self __FILE__ __LINE__", 0, {"#", 0, 0}, {0, 0}, {0, 0}, 0, 0, "?!",
                             F_DQ | F_SQ | F_INTERP_HASH | F_AT_VAR | F_COLON_SYM | F_HEREDOC | F_REGEX | F_CAPS | F_POD | F_DOLLAR_VAR};
static const Cfg CFG_PERL = {"my our local use no require package sub^ if elsif else unless while until for foreach do last next redo return and or not xor eq ne lt gt le ge cmp given when default BEGIN END qw print say die warn eval defined undef ref bless wantarray", 0, "__PACKAGE__ __FILE__ __LINE__ __DATA__ __END__", 0, {"#", 0, 0}, {0, 0}, {0, 0}, 0, 0, 0,
                             F_DQ | F_SQ | F_INTERP_DOLLAR | F_DOLLAR_VAR | F_HEREDOC | F_REGEX | F_POD};
/* The dot is a name character, so data.frame is one word and can match the type list. */
static const Cfg CFG_R = {"if else repeat while function^ for in next break return library require switch", "numeric character logical integer complex list vector matrix data.frame factor", "TRUE FALSE NULL NA NA_integer_ NA_real_ NA_character_ Inf NaN T F", 0, {"#", 0, 0}, {0, 0}, {0, 0}, "#'", ".", 0,
                          F_DQ | F_SQ | F_BT_RAW};
static const Cfg CFG_JULIA = {"abstract baremodule begin break catch const continue do else elseif end export finally for function^ global if import in let local macro^ module mutable primitive quote return struct~ try type using where while", "Int Int8 Int16 Int32 Int64 UInt UInt8 UInt64 Float16 Float32 Float64 Bool Char String Symbol Any Nothing Vector Matrix Array Dict Tuple", "true false nothing missing Inf NaN pi", 0, {"#", 0, 0}, {"#=", 0}, {"=#", 0}, 0, 0, "!",
                              F_DQ | F_CHAR | F_TRIPLE | F_INTERP_DOLLAR | F_ANNOT | F_NEST | F_COLON_SYM | F_CAPS};
static const Cfg CFG_ELIXIR = {"after alias and case catch cond def^ defp^ defmacro^ defmacrop^ defmodule~ defprotocol~ defimpl~ defstruct defexception defdelegate defguard do else end fn for if import in not or quote raise receive require rescue try unless unquote use when with", 0, "true false nil __MODULE__ __ENV__", 0, {"#", 0, 0}, {0, 0}, {0, 0}, 0, 0, "?!",
                               F_DQ | F_SQ | F_TRIPLE | F_INTERP_HASH | F_COLON_SYM | F_ANNOT | F_CAPS | F_SIGIL};
/* Both block forms are needed because "##[" does not begin with "#[". Comments of either kind
   nest. */
static const Cfg CFG_NIM = {"addr and as asm bind block break case cast concept const continue converter defer discard distinct div do elif else end enum~ except export finally for from func^ if import in include interface is isnot iterator^ let macro^ method^ mixin mod nil not notin object~ of or out proc^ ptr raise ref return shl shr static template^ try tuple type~ using var when while xor yield", "int int8 int16 int32 int64 uint uint8 uint16 uint32 uint64 float float32 float64 bool char string cstring seq array set Table auto void", "true false nil", "echo len", {"#", 0, 0}, {"#[", "##["}, {"]#", "]##"}, "## ##[", 0, 0,
                            F_DQ | F_CHAR | F_TRIPLE | F_PYPREFIX | F_NEST | F_CAPS};
static const Cfg CFG_BASH = {"if then else elif fi case esac for select while until do done in function^ time coproc return exit break continue local declare export readonly unset shift source alias eval exec set trap", 0, "true false", "echo printf cd pwd read test", {"#", 0, 0}, {0, 0}, {0, 0}, 0, 0, 0,
                             F_SHELL | F_INTERP_DOLLAR | F_HEREDOC | F_NO_ESC};
static const Cfg CFG_POWERSHELL = {"begin break catch class~ continue data define do dynamicparam else elseif end enum~ exit filter finally for foreach from function^ if in param process return switch throw trap try until using var while workflow -and -or -not -eq -ne -gt -lt -ge -le -like -match", "string int long bool double array hashtable object void switch datetime", "$true $false $null", 0, {"#", 0, 0}, {"<#", 0}, {"#>", 0}, 0, 0, 0,
                                   F_DQ | F_SQ | F_NO_ESC | F_DOLLAR_VAR | F_INTERP_DOLLAR | F_PS | F_CI | F_ANNOT};
/* The block opener serves to reach the bracket branch of try_comment, which finds the end by
   counting '=' itself. */
static const Cfg CFG_CMAKE = {"if elseif else endif foreach endforeach while endwhile function^ endfunction macro^ endmacro return break continue block endblock", 0, "ON OFF TRUE FALSE YES NO Y N IGNORE NOTFOUND", 0, {"#", 0, 0}, {"#[", 0}, {"]]", 0}, 0, 0, 0,
                              F_DQ | F_DOLLAR_BRACE | F_CMAKE | F_CI};
static const Cfg CFG_MAKE = {"include -include sinclude ifeq ifneq ifdef ifndef else endif define endef export unexport override private vpath", 0, 0, 0, {"#", 0, 0}, {0, 0}, {0, 0}, 0, 0, 0,
                             F_MAKE | F_DQ | F_SQ};
static const Cfg CFG_DOCKER = {"FROM RUN CMD LABEL MAINTAINER EXPOSE ENV ADD COPY ENTRYPOINT VOLUME USER WORKDIR ARG ONBUILD STOPSIGNAL HEALTHCHECK SHELL AS", 0, 0, 0, {"#", 0, 0}, {0, 0}, {0, 0}, 0, 0, 0,
                               F_DQ | F_SQ | F_DOLLAR_VAR | F_DOCKER | F_CI | F_INTERP_DOLLAR};
/* Hyphens and apostrophes continue a name, as in my-pkg'. */
static const Cfg CFG_NIX = {"let in with rec inherit if then else assert or import", 0, "true false null", "builtins derivation fetchurl fetchTarball map toString", {"#", 0, 0}, {"/*", 0}, {"*/", 0}, 0, 0, "-'",
                            F_DQ | F_DOLLAR_BRACE | F_NIX};
static const Cfg CFG_HCL = {"resource data variable output locals module provider terraform for in if else endif endfor dynamic content each count depends_on lifecycle", "string number bool list map set object tuple any", "true false null", 0, {"#", "//", 0}, {"/*", 0}, {"*/", 0}, 0, 0, "-",
                            F_DQ | F_DOLLAR_BRACE | F_HEREDOC};
static const Cfg CFG_GRAPHQL = {"query mutation subscription fragment on type~ input~ enum~ interface~ union~ scalar~ schema extend implements directive repeatable", "Int Float String Boolean ID", "true false null", 0, {"#", 0, 0}, {0, 0}, {0, 0}, 0, 0, 0,
                                F_DQ | F_TRIPLE | F_DOLLAR_VAR | F_ANNOT | F_GRAPHQL};

static const Cfg CFG_HASKELL = {"case class~ data~ default deriving do else foreign if import in infix infixl infixr instance let module newtype~ of qualified then type~ where as hiding forall mdo family role pattern", "Int Integer Float Double Bool Char String IO Maybe Either", "True False Nothing Just Left Right otherwise", 0, {"--", 0, 0}, {"{-", 0}, {"-}", 0}, "{-|", 0, "'",
                                F_DQ | F_CHAR | F_NEST | F_CAPS};
static const Cfg CFG_ELM = {"if then else case of let in type~ alias module exposing import as port effect where", "Int Float Bool Char String List Maybe Result Cmd Sub Html", "True False Nothing Just Ok Err", 0, {"--", 0, 0}, {"{-", 0}, {"-}", 0}, "{-|", 0, "'",
                            F_DQ | F_CHAR | F_NEST | F_CAPS | F_TRIPLE};
/* No line comments exist, so all three slots are null. The apostrophe continues names such as x'. */
static const Cfg CFG_OCAML = {"and as assert begin class~ constraint do done downto else end exception external for fun function functor if in include inherit initializer lazy let match method module~ mutable new nonrec object of open or private rec sig struct then to try type~ val virtual when while with", "int float bool char string unit list array option ref exn bytes", "true false None Some", 0, {0, 0, 0}, {"(*", 0}, {"*)", 0}, "(**", 0, "'",
                              F_DQ | F_CHAR | F_NEST | F_CAPS};
static const Cfg CFG_FSHARP = {"abstract and as assert base begin class~ default delegate do done downcast downto elif else end exception extern for fun function global if in inherit inline interface internal lazy let match member module~ mutable namespace new of open or override private public rec return select static struct then to try type~ upcast use val void when while with yield async task", "int int64 float float32 double bool char string unit obj decimal byte list array seq option Result Map Set", "true false null None Some Ok Error", 0, {"//", 0, 0}, {"(*", 0}, {"*)", 0}, "///", 0, "'",
                               F_DQ | F_CHAR | F_NEST | F_CAPS | F_TRIPLE | F_ANNOT};

static const Cfg CFG_ERLANG = {"after and andalso band begin bnot bor bsl bsr bxor case catch cond div end fun if let not of or orelse receive rem try when xor -module -export -import -record -define -include -behaviour -spec -type", 0, "true false undefined ok error", 0, {"%", 0, 0}, {0, 0}, {0, 0}, "%% %%%", "@", 0,
                               F_DQ | F_ERLANG | F_HASH_PAREN_ID};
static const Cfg CFG_LUA = {"and break do else elseif end for function^ goto if in local not or repeat return then until while", 0, "true false nil self _G _ENV", "print pairs ipairs require type tostring tonumber setmetatable getmetatable error pcall assert select next", {"--", 0, 0}, {0, 0}, {0, 0}, "---", 0, 0,
                            F_DQ | F_SQ | F_LUA_LONG};
static const Cfg CFG_SQL = {"select from where and or not insert into values update set delete create table view index drop alter add column primary key foreign references join inner left right full outer cross on as group by order having limit offset union all distinct case when then else end is null like in between exists with recursive returning begin commit rollback transaction grant revoke database schema if cascade constraint default unique check trigger procedure function^ returns declare asc desc over partition", "int integer bigint smallint tinyint decimal numeric float real double precision char varchar text boolean bool date time timestamp interval json jsonb uuid blob serial", "true false null", "count sum avg min max coalesce nullif cast now lower upper length substring", {"--", "#", 0}, {"/*", 0}, {"*/", 0}, 0, 0, 0,
                            F_SQ | F_DBL_QUOTE | F_CI | F_BT_RAW};
/* The dot is a name character so that .true. and .false. can match the constants. */
static const Cfg CFG_FORTRAN = {"program end module contains subroutine^ function^ call use implicit none integer real double precision complex logical character type~ class~ parameter dimension allocatable pointer target intent in out inout optional save data if then else elseif endif do enddo while select case default where forall exit cycle return stop go to goto continue format print write read open close allocate deallocate interface procedure abstract extends public private pure elemental recursive result associate block include", "integer real complex logical character double", ".true. .false.", "size shape abs sqrt sin cos exp log mod min max sum len trim", {"!", 0, 0}, {0, 0}, {0, 0}, 0, ".", 0,
                                F_DQ | F_SQ | F_DBL_QUOTE | F_NO_ESC | F_CI};
static const Cfg CFG_FORTRAN_FIXED = {"program end module contains subroutine^ function^ call use implicit none integer real double precision complex logical character parameter dimension common equivalence external intrinsic data if then else elseif endif do enddo continue goto go to return stop format print write read open close save entry", "integer real complex logical character double", ".true. .false.", 0, {"!", 0, 0}, {0, 0}, {0, 0}, 0, ".", 0,
                                      F_SQ | F_DQ | F_DBL_QUOTE | F_NO_ESC | F_CI | F_FIXED_FORM};
/* Two block comment forms, each with its own closer at the same position in the second array. */
static const Cfg CFG_PASCAL = {"and array as asm begin case class~ const constructor destructor div do downto else end except exports file finalization finally for function^ goto if implementation in inherited initialization inline interface is label library mod nil not object of or out packed procedure^ program property raise record~ repeat resourcestring set shl shr string then threadvar to try type~ unit until uses var while with xor private protected public published override virtual abstract overload", "integer cardinal shortint smallint longint int64 byte word longword boolean char widechar real single double extended currency string ansistring pointer variant", "true false nil self result", "writeln write readln inc dec length setlength high low ord chr", {"//", 0, 0}, {"{", "(*"}, {"}", "*)"}, 0, 0, 0,
                               F_SQ | F_DBL_QUOTE | F_NO_ESC | F_CI};
static const Cfg CFG_MATLAB = {"break case catch classdef~ continue else elseif end for function^ global if otherwise parfor persistent return spmd switch try while properties methods events enumeration", "double single int8 int16 int32 int64 uint8 uint16 uint32 uint64 logical char cell struct", "true false pi eps Inf NaN inf nan", "disp fprintf sprintf zeros ones size numel length plot figure", {"%", 0, 0}, {"%{", 0}, {"%}", 0}, 0, 0, 0,
                               F_DQ | F_SQ | F_DBL_QUOTE | F_NO_ESC | F_TRANSPOSE};
static const Cfg CFG_WAT = {"module func^ param result local global memory data table elem type~ import export start mut offset block loop if then else end br br_if br_table return call call_indirect unreachable nop drop select", "i32 i64 f32 f64 v128 funcref externref anyref", 0, 0, {";;", 0, 0}, {"(;", 0}, {";)", 0}, 0, 0, ".",
                            F_DQ | F_NEST | F_DOLLAR_VAR | F_WAT};
static const Cfg CFG_PHP = {"abstract and array as break callable case catch class~ clone const continue declare default do echo else elseif empty enddeclare endfor endforeach endif endswitch endwhile enum~ extends final finally fn for foreach function^ global goto if implements include include_once instanceof insteadof interface~ isset list match namespace~ new or print private protected public readonly require require_once return static switch throw trait~ try unset use var while xor yield", "int float bool string void mixed never object iterable", "true false null TRUE FALSE NULL self parent __CLASS__ __DIR__ __FILE__ __FUNCTION__ __LINE__ __METHOD__ __NAMESPACE__", 0, {"//", "#", 0}, {"/*", 0}, {"*/", 0}, "/**", 0, 0,
                            F_DQ | F_SQ | F_DOLLAR_VAR | F_INTERP_DOLLAR | F_HEREDOC | F_CAPS | F_PHP};
/* Has no keyword list: F_INI finds the keys and section names by their place on the line. */
static const Cfg CFG_TOML = {0, 0, "true false inf nan", 0, {"#", 0, 0}, {0, 0}, {0, 0}, 0, 0, "-",
                             F_DQ | F_SQ | F_NO_ESC | F_TRIPLE | F_INI};
static const Cfg CFG_GDRESOURCE = {"gd_scene gd_resource ext_resource sub_resource node connection editable resource", 0, "true false null", "ExtResource SubResource NodePath Vector2 Vector3 Color Rect2 Transform2D Transform3D PackedStringArray PackedVector2Array PackedInt32Array Array Dictionary", {";", 0, 0}, {0, 0}, {0, 0}, 0, 0, 0,
                                   F_DQ | F_INI};
/* Values inside data formats and embedded expressions */
static const Cfg CFG_PLAIN_CODE = {0, 0, "true false null", 0, {0, 0, 0}, {0, 0}, {0, 0}, 0, 0, 0, F_DQ | F_SQ};

/* ------------------------------------------------------------------------ */
/* [SECTION] markup */

static void lex_lang(u32 id, u32 end, u32 depth);

/* s has to be in lower case and not empty. Returns LIM when nothing is found, which callers test
   with e < LIM. */
static u32 find_ci(u32 i, const char* s) {
  while (i < LIM) {
    if (lower(T[i]) == (u8)s[0] && starts_ci(i, s)) return i;
    ++i;
  }
  return LIM;
}
/* The exact-case counterpart; it too answers LIM for no match, so an unclosed construct runs to
   the end of the range. */
static u32 find_str(u32 i, const char* s) {
  while (i < LIM) {
    if (T[i] == (u8)s[0] && starts(i, s)) return i;
    ++i;
  }
  return LIM;
}

/* The end of a balanced {...} starting at i ('{'), skipping quoted text;
 * `limit` when it does not close before it. */
static u32 match_brace_within(u32 i, u32 limit) {
  u32 depth = 0;
  while (i < limit) {
    u32 c = T[i];
    /* Quoted text is skipped whole, so in {f("}")} the brace in the string is not counted. */
    if (c == '"' || c == '\'' || c == '`') {
      ++i;
      while (i < limit && T[i] != c) i += T[i] == '\\' ? 2 : 1;
      ++i;
      continue;
    }
    if (c == '{') ++depth;
    else if (c == '}' && --depth == 0) return i;
    ++i;
  }
  return limit;
}
static u32 match_brace(u32 i) { return match_brace_within(i, LIM); }

/* Lexes [P, end) in another language and returns with P at end and LIM as before, wherever the
   inner lexer stopped. depth + 1 is what the callers' limits of 3 count. */
static void lex_embedded(u32 id, u32 end, u32 depth) {
  if (end > LIM) end = LIM;
  u32 saved = LIM;
  lex_lang(id, end, depth + 1);
  LIM = saved;
  P = end;
}

/* These numbers have to agree with the cases in lex_lang and code_cfg, with the table in
   fence_language and with what the host puts in the header. */
enum { L_ANGULAR = 1, L_ASTRO = 3, L_HTML = 33, L_PHP = 56, L_SVELTE = 68, L_VUE = 75, L_XML = 78,
       L_JS = 35, L_TS = 72, L_CSS = 12, L_SCSS = 65, L_LESS = 43, L_MARKDOWN = 47, L_MDX = 49 };

static void lex_markup(u32 lang, u32 depth) {
  /* Svelte and Astro put expressions in single braces; Vue and Angular use double ones in text.
     Plain HTML, XML and PHP have neither. */
  u32 braces = lang == L_SVELTE || lang == L_ASTRO;
  u32 mustache = lang == L_VUE || lang == L_ANGULAR;
  u32 script_lang = (lang == L_ANGULAR || lang == L_ASTRO) ? L_TS : L_JS;
  if (lang == L_ASTRO && starts(P, "---")) {
    /* Astro's front matter is TypeScript between two "---" lines. The match begins at the line
       break, hence e + 1 for the dashes below. */
    u32 e = find_str(P + 3, "\n---");
    tok(P, P + 3, LK_PUNCTUATION);
    P += 3;
    lex_embedded(L_TS, e, depth);
    if (e < LIM) {
      tok(e + 1, e + 4, LK_PUNCTUATION);
      P = e + 4;
    }
  }
  while (P < LIM) {
    step();
    u32 c = T[P];
    if (lang == L_PHP && c == '<' && AT(P + 1) == '?') {
      /* The length of the opener: 5 for "<?php", 3 for "<?=" and 2 for "<?". */
      u32 o = starts_ci(P, "<?php") ? 5 : AT(P + 2) == '=' ? 3 : 2;
      tok(P, P + o, LK_META);
      P += o;
      if (depth < 3) {
        u32 saved = LIM;
        /* The end of the PHP part is not known beforehand, as a "?>" inside a string does not
           count, so lex_code looks for it while lexing. */
        lex_code(&CFG_PHP, LIM, "?>");
        LIM = saved;
      }
      if (starts(P, "?>")) {
        tok(P, P + 2, LK_META);
        P += 2;
      }
      continue;
    }
    if (c == '<') {
      if (starts(P, "<!--")) {
        u32 e = find_str(P + 4, "-->");
        /* A comment that is not closed takes the rest of the range. */
        e = e < LIM ? e + 3 : LIM;
        tok(P, e, LK_COMMENT);
        P = e;
        continue;
      }
      if (starts(P, "<![CDATA[")) {
        u32 e = find_str(P, "]]>");
        e = e < LIM ? e + 3 : LIM;
        tok(P, e, LK_STRING);
        P = e;
        continue;
      }
      if (AT(P + 1) == '!' || AT(P + 1) == '?') {
        /* Doctypes and processing instructions end at the first '>'. */
        u32 e = P;
        while (e < LIM && T[e] != '>') ++e;
        if (e < LIM) ++e;
        tok(P, e, LK_META);
        P = e;
        continue;
      }
      u32 closing = AT(P + 1) == '/';
      u32 n0 = P + 1 + closing;
      /* A '<' counts as a tag when a name follows, or '>' outside XML for fragments. Otherwise, as
         in "a < b", it is text. */
      if (is_alpha(AT(n0)) || AT(n0) == '_' || (AT(n0) == '>' && lang != L_XML)) {
        tok(P, n0, LK_PUNCTUATION);
        u32 n = n0;
        while (is_alnum(AT(n)) || str_has("-_:.", AT(n))) ++n;
        tok(n0, n, LK_TAG);
        /* The length test keeps a tag like "scripts" from being treated as a script. */
        u32 is_script = !closing && n - n0 == 6 && starts_ci(n0, "script");
        u32 is_style = !closing && n - n0 == 5 && starts_ci(n0, "style");
        u32 body_lang = is_script ? script_lang : L_CSS;
        P = n;
        /* attributes */
        while (P < LIM) {
          step();
          u32 a = T[P];
          /* Leaves the end of the tag to the code after the loop, which needs to know whether it
             closes itself. */
          if (a == '>' || (a == '/' && AT(P + 1) == '>')) break;
          if (is_space(a)) { ++P; continue; }
          if (a == '{' && (braces || lang == L_ASTRO)) {
            /* An expression as an attribute or attribute value. When it does not close, e is LIM
               and the rest is lexed as code. */
            u32 e = match_brace(P);
            tok(P, P + 1, LK_PUNCTUATION);
            ++P;
            lex_embedded(script_lang, e, depth);
            if (e < LIM) { tok(e, e + 1, LK_PUNCTUATION); P = e + 1; }
            continue;
          }
          if (a == '"' || a == '\'') {
            u32 e = P + 1;
            while (e < LIM && T[e] != a) ++e;
            if (e < LIM) ++e;
            tok(P, e, LK_STRING);
            P = e;
            continue;
          }
          if (a == '=') { tok(P, P + 1, LK_OPERATOR); ++P; continue; }
          u32 e = P;
          while (e < LIM && !is_space(T[e]) && !str_has("=>\"'/{", T[e])) ++e;
          /* A '/' or '{' that nothing above accepted would give an empty range; one character is
             taken so that the loop advances. */
          if (e == P) e = P + char_len(P);
          tok(P, e, LK_ATTRIBUTE);
          /* The value is read directly from the text after the name, so blanks around the '='
             leave the default language in place. */
          if (is_script && e - P == 4 && starts(P, "lang") && (starts(e, "=\"ts\"") || starts(e, "='ts'"))) body_lang = L_TS;
          if (is_script && e - P == 4 && starts(P, "type") && starts(e, "=\"text/typescript\"")) body_lang = L_TS;
          if (is_style && e - P == 4 && starts(P, "lang") && (starts(e, "=\"scss\"") || starts(e, "='scss'"))) body_lang = L_SCSS;
          if (is_style && e - P == 4 && starts(P, "lang") && (starts(e, "=\"less\"") || starts(e, "='less'"))) body_lang = L_LESS;
          P = e;
        }
        if (P < LIM) {
          u32 self = T[P] == '/';
          tok(P, P + 1 + self, LK_PUNCTUATION);
          P += 1 + self;
          /* Script and style bodies are raw text: no tags are looked for inside them. XML gives
             those names no special meaning. */
          if ((is_script || is_style) && !self && lang != L_XML) {
            /* Found by searching for the closing tag alone, also inside strings of the script, as
               HTML does. */
            u32 e = find_ci(P, is_script ? "</script" : "</style");
            if (depth < 3) lex_embedded(body_lang, e, depth);
            /* P is at the closing tag, which the next turn handles like any other. At depth 3 and
               more the body stays without styles. */
            P = e;
          }
        }
        continue;
      }
    }
    if (c == '&') {
      u32 e = P + 1;
      while (e < P + 32 && (is_alnum(AT(e)) || AT(e) == '#')) ++e;
      /* Needs a name and a semicolon within 32 bytes; otherwise the '&' is text. */
      if (AT(e) == ';' && e > P + 1) {
        tok(P, e + 1, LK_ESCAPE);
        P = e + 1;
        continue;
      }
    }
    if (mustache && c == '{' && AT(P + 1) == '{') {
      /* The first "}}" ends the expression, even one inside a string. */
      u32 e = find_str(P + 2, "}}");
      tok(P, P + 2, LK_ESCAPE);
      P += 2;
      if (depth < 3) lex_embedded(lang == L_ANGULAR ? L_TS : L_JS, e, depth);
      P = e;
      if (e < LIM) { tok(e, e + 2, LK_ESCAPE); P = e + 2; }
      continue;
    }
    if (braces && c == '{') {
      u32 e = match_brace(P);
      u32 b = P + 1;
      /* Svelte's block marks, as in {#if x}, {:else}, {/if} and {@html y}. The mark and the word
         become a keyword, and the rest is an expression. */
      if (AT(b) == '#' || AT(b) == '/' || AT(b) == ':' || AT(b) == '@') {
        u32 k = b + 1;
        while (is_alpha(AT(k))) ++k;
        tok(P, b, LK_PUNCTUATION);
        tok(b, k, LK_KEYWORD);
        b = k;
      } else {
        tok(P, b, LK_PUNCTUATION);
      }
      P = b;
      if (depth < 3) lex_embedded(script_lang, e, depth);
      P = e;
      if (e < LIM) { tok(e, e + 1, LK_PUNCTUATION); P = e + 1; }
      continue;
    }
    /* text up to the next markup character */
    u32 e = P + char_len(P);
    while (e < LIM && T[e] != '<' && T[e] != '&' && T[e] != '{') ++e;
    /* Moves at least one character, so a '{' or '<' that no rule took is passed over as text. */
    P = e;
  }
}

/* ------------------------------------------------------------------------ */
/* [SECTION] styles (CSS, SCSS, Less, Sass) */

enum { L_SASS = 63 };

/* Any byte of a longer sequence counts, so names in other scripts stay whole; callers step by
   char_len. */
static int css_word_char(u32 i) {
  u32 c = AT(i);
  return is_alnum(c) || c == '-' || c == '_' || (c >= 0x80 && i < LIM);
}

static void lex_css(u32 lang) {
  /* in_value separates the two halves of a declaration. It is set at a ':' that starts a value and
     cleared by ';', '{' and '}', because '#', '.' and plain words mean different things on each
     side. */
  u32 in_value = 0, depth = 0;
  u32 slashes = lang != L_CSS;
  while (P < LIM) {
    step();
    u32 c = T[P];
    if (c == '\n') {
      ++P;
      /* The indented syntax has no semicolons, so there the line end closes the value. */
      if (lang == L_SASS) in_value = 0;
      continue;
    }
    if (is_space(c)) { ++P; continue; }
    if (c == '/' && AT(P + 1) == '*') {
      u32 e = find_str(P + 2, "*/");
      e = e < LIM ? e + 2 : LIM;
      tok(P, e, LK_COMMENT);
      P = e;
      continue;
    }
    if (slashes && c == '/' && AT(P + 1) == '/') {
      u32 e = line_end(P);
      tok(P, e, LK_COMMENT);
      P = e;
      continue;
    }
    if (c == '"' || c == '\'') {
      u32 e = P + 1, s = P;
      while (e < LIM && T[e] != c && T[e] != '\n') {
        if (T[e] == '\\' && e + 1 < LIM) {
          tok(s, e, LK_STRING);
          tok(e, e + 2, LK_ESCAPE);
          e += 2;
          s = e;
          continue;
        }
        ++e;
      }
      /* An unclosed string ends at the line break and does not reach into the next rule. */
      if (AT(e) == c) ++e;
      tok(s, e, LK_STRING);
      P = e;
      continue;
    }
    if (c == '@') {
      u32 e = P + 1;
      while (css_word_char(e)) e += char_len(e);
      /* In Less "@w: 1px" declares a variable and "@w" within a value uses one; other words with
         '@', such as @media, are rules. */
      u32 is_var = lang == L_LESS && (AT(next_nonblank(e)) == ':' || in_value);
      tok(P, e, is_var ? LK_VARIABLE : LK_KEYWORD);
      P = e;
      continue;
    }
    if (c == '$' && lang != L_CSS && css_word_char(P + 1)) {
      u32 e = P + 1;
      while (css_word_char(e)) e += char_len(e);
      tok(P, e, LK_VARIABLE);
      P = e;
      continue;
    }
    if (c == '!' && is_alpha(AT(P + 1))) {
      u32 e = P + 1;
      while (is_alpha(AT(e))) ++e;
      tok(P, e, LK_KEYWORD);
      P = e;
      continue;
    }
    if (c == '#' && AT(P + 1) == '{') { /* interpolation */
      tok(P, P + 2, LK_ESCAPE);
      P += 2;
      continue;
    }
    /* "#fff" is a colour within a value; before one, '#' begins an id selector. */
    if (c == '#' && in_value && is_hex(AT(P + 1))) {
      u32 e = P + 1;
      while (is_alnum(AT(e))) ++e;
      tok(P, e, LK_NUMBER);
      P = e;
      continue;
    }
    /* Class and id selectors. The digit test leaves ".5" to the number rule. */
    if ((c == '.' || c == '#') && !in_value && (css_word_char(P + 1) && !is_digit(AT(P + 1)))) {
      u32 e = P + 1;
      while (css_word_char(e)) e += char_len(e);
      tok(P, e, LK_ATTRIBUTE);
      P = e;
      continue;
    }
    /* A sign or a leading dot belongs to a number only within a value, so the '+' between
       selectors remains an operator. */
    if (is_digit(c) || ((c == '.' || c == '-' || c == '+') && is_digit(AT(P + 1)) && in_value)) {
      u32 e = P + 1;
      while (is_digit(AT(e)) || AT(e) == '.') ++e;
      while (is_alpha(AT(e)) || AT(e) == '%') ++e;
      tok(P, e, LK_NUMBER);
      P = e;
      continue;
    }
    if (css_word_char(P) && !is_digit(c)) {
      u32 e = P;
      while (css_word_char(e)) e += char_len(e);
      if (in_value) {
        if (AT(e) == '(') {
          u32 is_url = e - P == 3 && starts_ci(P, "url");
          tok(P, e, LK_FUNCTION);
          P = e;
          /* An unquoted address is taken whole, up to ')' or the line end. Otherwise the "//" in
             it would start a comment in SCSS and Less. */
          if (is_url && AT(e + 1) != '"' && AT(e + 1) != '\'') {
            u32 k = e + 1;
            while (k < LIM && T[k] != ')' && T[k] != '\n') ++k;
            tok(e, e + 1, LK_PUNCTUATION);
            tok(e + 1, k, LK_STRING);
            P = k;
          }
        } else {
          tok(P, e, LK_CONSTANT);
          P = e;
        }
        continue;
      }
      /* a property when ':' follows and no '{' comes before the next ';' */
      u32 a = next_nonblank(e);
      if (AT(a) == ':' && (depth > 0 || lang == L_SASS)) {
        /* Looks ahead for what ends the statement: "color: red;" meets ';' and is a property,
           "a:hover {" meets '{' and is a selector. "#{" is an interpolation and does not count. */
        u32 k = a + 1, prop = 1, kl = look_limit(a, LIM);
        while (k < kl && T[k] != ';' && T[k] != '}' && !(lang == L_SASS && T[k] == '\n')) {
          if (T[k] == '{' && !(k > 0 && T[k - 1] == '#')) { prop = 0; break; }
          ++k;
        }
        if (prop) {
          tok(P, e, LK_PROPERTY);
          P = e;
          continue;
        }
      }
      /* A word directly after ':' is a pseudo-class such as hover; any other word of a selector is
         an element name. */
      tok(P, e, P > 0 && T[P - 1] == ':' ? LK_ATTRIBUTE : LK_TAG);
      P = e;
      continue;
    }
    if (c == ':') {
      tok(P, P + 1, LK_PUNCTUATION);
      ++P;
      /* "prop: value" starts a value; "a:hover" does not */
      if (P > 1 && (depth > 0 || lang == L_SASS) && P - 1 > 0) {
        /* The same question for the colon itself, looking no further than this line: a '{' ahead
           means a nested selector, so no value starts. */
        u32 k = P;
        u32 sel = 0, kl = look_limit(P, LIM);
        while (k < kl && T[k] != ';' && T[k] != '}' && T[k] != '\n') {
          if (T[k] == '{' && T[k - 1] != '#') { sel = 1; break; }
          ++k;
        }
        if (!sel && AT(P) != ':') in_value = 1;
      }
      continue;
    }
    if (c == '{') { if (depth < 0xFFFFFF) ++depth; in_value = 0; tok(P, P + 1, LK_PUNCTUATION); ++P; continue; }
    if (c == '}') { if (depth) --depth; in_value = 0; tok(P, P + 1, LK_PUNCTUATION); ++P; continue; }
    if (c == ';') { in_value = 0; tok(P, P + 1, LK_PUNCTUATION); ++P; continue; }
    if (str_has("(),[]", c)) { tok(P, P + 1, LK_PUNCTUATION); ++P; continue; }
    if (str_has("+>~*=|^$&%/", c)) { tok(P, P + 1, LK_OPERATOR); ++P; continue; }
    P += char_len(P);
  }
}

/* ------------------------------------------------------------------------ */
/* [SECTION] data (JSON family, YAML) */

enum { L_JSON = 36, L_JSON5 = 37, L_JSONL = 38 };

static void lex_json(u32 lang) {
  /* JSON Lines takes no comments; the other two kinds accept both forms. */
  u32 comments = lang != L_JSONL;
  while (P < LIM) {
    step();
    u32 c = T[P];
    if (is_space(c)) { ++P; continue; }
    if (comments && c == '/' && AT(P + 1) == '/') {
      u32 e = line_end(P);
      tok(P, e, LK_COMMENT);
      P = e;
      continue;
    }
    if (comments && c == '/' && AT(P + 1) == '*') {
      u32 e = find_str(P + 2, "*/");
      e = e < LIM ? e + 2 : LIM;
      tok(P, e, LK_COMMENT);
      P = e;
      continue;
    }
    if (c == '"' || (c == '\'' && lang == L_JSON5)) {
      u32 e = P + 1, esc = 0;
      while (e < LIM && T[e] != c && T[e] != '\n') {
        if (T[e] == '\\') esc = 1;
        /* An escape is skipped as a pair, so \" does not end the string. A backslash as the last
           byte counts as one. */
        e += (T[e] == '\\' && e + 1 < LIM) ? 2 : 1;
      }
      if (e > LIM) e = LIM;
      u32 close = AT(e) == c ? e + 1 : e;
      /* A string is a key when ':' follows on the same line. */
      u32 key = AT(next_nonblank(close)) == ':';
      u32 style = key ? LK_PROPERTY : LK_STRING;
      u32 s = P;
      /* The second pass, which splits off the escapes, is skipped for the usual string without
         any. */
      for (u32 k = P + 1; esc && k < e; ++k) {
        if (T[k] == '\\') {
          u32 x = escape_end(k);
          if (x > e) x = e;
          tok(s, k, style);
          tok(k, x, LK_ESCAPE);
          s = x;
          /* The loop adds 1, so this resumes exactly after the escape. */
          k = x - 1;
        }
      }
      tok(s, close, style);
      P = close;
      continue;
    }
    /* The 'I' lets -Infinity pass as a number. What follows is taken loosely, with dots and signs,
       so 1e-5 is one token. */
    if (is_digit(c) || ((c == '-' || c == '+' || c == '.') && (is_digit(AT(P + 1)) || AT(P + 1) == 'I'))) {
      u32 e = P + 1;
      while (is_alnum(AT(e)) || str_has(".+-", AT(e))) ++e;
      tok(P, e, LK_NUMBER);
      P = e;
      continue;
    }
    if (is_alpha(c) || c == '_' || c == '$') {
      u32 e = P;
      while (is_alnum(AT(e)) || AT(e) == '_' || AT(e) == '$') ++e;
      u32 key = AT(next_nonblank(e)) == ':';
      /* Bare words are keys when ':' follows; otherwise they are constants such as true or null. */
      tok(P, e, key ? LK_PROPERTY : LK_CONSTANT);
      P = e;
      continue;
    }
    if (str_has("{}[],:", c)) { tok(P, P + 1, LK_PUNCTUATION); ++P; continue; }
    P += char_len(P);
  }
}

static void lex_yaml(void) {
  /* State of a block scalar opened by '|' or '>', which lasts over several lines; block_indent is
     the indentation of the line that opened it. */
  u32 block_indent = 0, in_block = 0;
  while (P < LIM) {
    step();
    /* P is at a line start */
    u32 e = line_end(P);
    u32 a = skip_blanks(P);
    u32 indent = a - P;
    if (in_block) {
      /* Blank lines and lines indented deeper than the opening line belong to the scalar. With
         "key: |" at indent 2, a line at indent 4 is text and one at indent 2 ends it. */
      if (a == e || indent > block_indent) {
        tok(a, e, LK_STRING);
        P = e < LIM ? e + 1 : e;
        continue;
      }
      in_block = 0;
    }
    u32 i = a;
    /* Document marks; what follows on the line is still lexed as a value. */
    if (starts(i, "---") || starts(i, "...")) {
      tok(i, i + 3, LK_META);
      i += 3;
    } else if (AT(i) == '%') {
      tok(i, e, LK_META);
      i = e;
    }
    /* The dash needs a blank or the line end after it, so "-5" is a number. The loop handles
       nested entries such as "- - a". */
    while (i < e && (T[i] == '-' || T[i] == '?') && (i + 1 == e || T[i + 1] == ' ')) {
      tok(i, i + 1, LK_PUNCTUATION);
      i = skip_blanks(i + 1);
    }
    /* key: */
    u32 k = i;
    if (AT(k) == '"' || AT(k) == '\'') {
      /* A quoted key may contain ':' and '#', so it is taken up to its closing quote. */
      u32 q = T[k++];
      while (k < e && T[k] != q) ++k;
      if (k < e) ++k;
    } else {
      while (k < e && T[k] != ':' && T[k] != '#' && !(T[k] == ' ' && AT(k + 1) == '#')) ++k;
      while (k > i && T[k - 1] == ' ') --k;
    }
    if (k > i && AT(k) == ':' && (k + 1 == e || AT(k + 1) == ' ' || AT(k + 1) == '\r')) {
      tok(i, k, LK_PROPERTY);
      tok(k, k + 1, LK_PUNCTUATION);
      i = k + 1;
    }
    /* value */
    while (i < e) {
      step();
      u32 c = T[i];
      if (c == ' ' || c == '\t' || c == '\r') { ++i; continue; }
      /* Without a blank before it, as in a#b, the '#' belongs to the value. */
      if (c == '#' && (i == a || T[i - 1] == ' ' || T[i - 1] == '\t')) {
        tok(i, e, LK_COMMENT);
        i = e;
        break;
      }
      if (c == '"' || c == '\'') {
        u32 j = i + 1;
        while (j < e && T[j] != c) j += (c == '"' && T[j] == '\\') ? 2 : 1;
        /* A skipped escape can step over the line end, so j is brought back; a string does not
           continue on the next line here. */
        if (j > e) j = e;
        if (j < e) ++j;
        tok(i, j, LK_STRING);
        i = j;
        continue;
      }
      /* An anchor or an alias, up to a blank or a flow character. */
      if (c == '&' || c == '*') {
        u32 j = i + 1;
        while (j < e && !is_space(T[j]) && !str_has(",[]{}", T[j])) ++j;
        tok(i, j, LK_VARIABLE);
        i = j;
        continue;
      }
      if (c == '!') {
        u32 j = i + 1;
        while (j < e && !is_space(T[j])) ++j;
        tok(i, j, LK_TYPE);
        i = j;
        continue;
      }
      /* Counts as a block header only when an indentation digit, a sign, a blank or a comment
         follows, or the line ends. */
      if ((c == '|' || c == '>') && (i + 1 >= e || str_has("+-0123456789 \r#", T[i + 1]))) {
        tok(i, i + 1, LK_OPERATOR);
        in_block = 1;
        block_indent = indent;
        ++i;
        continue;
      }
      if (str_has("{}[],", c)) { tok(i, i + 1, LK_PUNCTUATION); ++i; continue; }
      /* a plain scalar up to a flow character, a comment or the line end */
      u32 j = i;
      while (j < e && !str_has(",[]{}", T[j]) && !(T[j] == ' ' && AT(j + 1) == '#')) ++j;
      /* Blanks and the '\r' of a CRLF line are trimmed, so that they do not become part of the
         styled value or spoil the comparisons below. */
      u32 t = j;
      while (t > i && (T[t - 1] == ' ' || T[t - 1] == '\r')) --t;
      u32 len = t - i;
      if (t + 0 < e && T[t] == ':' && 0) {}
      if (is_digit(T[i]) || ((T[i] == '-' || T[i] == '+' || T[i] == '.') && is_digit(AT(i + 1)))) {
        /* Values that begin like a number stay one as long as they hold letters, digits and a few
           marks: 12:30 and 2024-01-02 are numbers, "3 apples" is a string. */
        u32 num = 1;
        for (u32 q = i + 1; q < t; ++q)
          if (!is_alnum(T[q]) && !str_has(".:-+_", T[q])) num = 0;
        tok(i, t, num ? LK_NUMBER : LK_STRING);
      } else if ((len == 4 && (starts(i, "true") || starts(i, "True") || starts(i, "null") || starts(i, "Null"))) ||
                 (len == 5 && (starts(i, "false") || starts(i, "False"))) || (len == 1 && T[i] == '~') ||
                 (len == 3 && (starts(i, "yes") || starts(i, "Yes"))) || (len == 2 && (starts(i, "no") || starts(i, "No")))) {
        tok(i, t, LK_CONSTANT);
      } else {
        tok(i, t, LK_STRING);
      }
      /* The fallback of one byte keeps the loop moving when the scalar is empty. */
      i = j > i ? j : i + 1;
    }
    P = e < LIM ? e + 1 : e;
  }
}

/* ------------------------------------------------------------------------ */
/* [SECTION] markdown */

/* Language id of a fence's info word, for the common names. */
static u32 fence_language(u32 s, u32 e) {
  static const char* const names[] = {
      "js 35", "javascript 35", "jsx 39", "ts 72", "typescript 72", "tsx 74", "py 59", "python 59", "rs 62", "rust 62",
      "go 28", "c 6", "h 6", "cpp 10", "c++ 10", "cc 10", "cs 11", "csharp 11", "java 34", "kotlin 41", "kt 41",
      "swift 69", "rb 61", "ruby 61", "php 56", "sh 4", "bash 4", "shell 4", "zsh 4", "console 4", "json 36",
      "jsonc 36", "json5 37", "yaml 79", "yml 79", "toml 71", "html 33", "xml 78", "svg 78", "css 12", "scss 65",
      "less 43", "sql 67", "diff 15", "patch 15", "md 47", "markdown 47", "lua 45", "dockerfile 16",
      "makefile 46", "make 46", "cmake 9", "haskell 31", "hs 31", "ocaml 53", "elixir 17", "erlang 19",
      "zig 80", "dart 14", "scala 64", "r 60", "julia 40", "perl 55", "powershell 57", "ps1 57", "vue 75",
      "svelte 68", "graphql 29", "proto 58", "nix 51", "hcl 70", "tf 70", "lisp 44", "clojure 8", "elm 18",
      "fsharp 22", "groovy 30", "latex 42", "tex 42", "asm 2", "wat 76", "wgsl 77", "glsl 27", "nim 50",
      "solidity 66", "bat 5", "matlab 48", "fortran 20", "pascal 54", "objc 52", "astro 3", "mdx 49", 0};
  /* Compares without regard to the letter case of the text and gives 0 for an unknown or empty
     word, which the caller shows as plain fence text. */
  u32 len = e - s;
  for (u32 k = 0; names[k]; ++k) {
    const char* n = names[k];
    u32 l = 0;
    while (n[l] != ' ') ++l;
    /* Comparing lengths first keeps "js" from matching the start of "json". */
    if (l != len) continue;
    u32 m = 0;
    while (m < l && lower(T[s + m]) == (u8)n[m]) ++m;
    if (m < l) continue;
    u32 id = 0;
    /* Reads the number after the space: for "js 35" id becomes 3 and then 35. */
    for (const char* d = n + l + 1; *d; ++d) id = id * 10 + (u32)(*d - '0');
    return id;
  }
  return 0;
}

static void md_inline(u32 i, u32 e, u32 mdx, u32 depth) {
  /* Styles one line's [i, e). It works on its own index and sets P only before handing a piece to
     lex_embedded; text that no rule takes stays unstyled. */
  while (i < e) {
    step();
    u32 c = T[i];
    /* A backslash before a letter or digit is an ordinary character in markdown. */
    if (c == '\\' && i + 1 < e && !is_alnum(T[i + 1])) {
      tok(i, i + 2, LK_ESCAPE);
      i += 2;
      continue;
    }
    if (c == '`') {
      u32 n = i;
      while (AT(n) == '`') ++n;
      /* A code span closes at a run of exactly as many backticks: in ``a`b`` the single one in the
         middle is content. */
      u32 ticks = n - i, j = n, je = look_limit(n, e);
      /* the closing run of the same length, on this line */
      while (j < je) {
        if (T[j] == '`') {
          u32 k = j;
          while (k < je && T[k] == '`') ++k;
          if (k - j == ticks) { j = k; break; }
          j = k;
          continue;
        }
        ++j;
      }
      if (j <= je && j > n && T[j - 1] == '`') {
        tok(i, j, LK_STRING);
        i = j;
      } else {
        /* Skips the whole run when it has no partner, so its backticks are not tried one by one. */
        i = n;
      }
      continue;
    }
    if ((c == '*' || c == '_') && AT(i + 1) == c && i + 2 < e && !is_space(T[i + 2])) {
      /* Strong text has to close on the same line and within the look-ahead; if not, the marks are
         passed over as text. */
      u32 j = i + 2, je = look_limit(i, e);
      while (j + 1 < je && !(T[j] == c && T[j + 1] == c)) ++j;
      if (j + 1 < je) {
        tok(i, j + 2, LK_HEADING);
        i = j + 2;
        continue;
      }
    }
    if (c == ']' && AT(i + 1) == '(') {
      u32 j = i + 2;
      while (j < e && T[j] != ')') ++j; /* consumed whether or not it closes: linear */
      tok(i, i + 2, LK_PUNCTUATION);
      tok(i + 2, j, LK_STRING);
      if (j < e) tok(j, j + 1, LK_PUNCTUATION);
      /* Goes past the closing parenthesis, or to the line end when there is none. */
      i = j < e ? j + 1 : j;
      continue;
    }
    if (c == '[' ) { tok(i, i + 1, LK_PUNCTUATION); ++i; continue; }
    if (c == '<' && starts(i, "<!--")) {
      /* A comment can run past this line. Ranges reported later for lines it has covered are
         dropped by put, as they end at or before done_byte. */
      u32 j = find_str(i, "-->");
      j = j < LIM ? j + 3 : LIM;
      tok(i, j, LK_COMMENT);
      i = j;
      continue;
    }
    /* Links in angle brackets are recognised by how they begin, so other uses of '<' stay text. */
    if (c == '<' && (starts(i, "<http") || starts(i, "<mailto"))) {
      u32 j = i, je = look_limit(i, e);
      while (j < je && T[j] != '>') ++j;
      if (j < je) {
        tok(i, j + 1, LK_STRING);
        i = j + 1;
        continue;
      }
    }
    if (mdx && c == '{' && depth < 3) {
      /* MDX expressions are looked for over at most 256 bytes, which keeps a line full of unclosed
         braces cheap. */
      u32 je = e - i > 256 ? i + 256 : e;
      u32 j = match_brace_within(i, je); /* an unclosed brace looks a short, bounded distance */
      if (j < je) {
        tok(i, i + 1, LK_PUNCTUATION);
        /* lex_embedded starts at P, so it has to be moved inside the brace first. */
        P = i + 1;
        lex_embedded(L_JS, j, depth);
        tok(j, j + 1, LK_PUNCTUATION);
        i = j + 1;
        continue;
      }
    }
    if (mdx && c == '<' && (is_alpha(AT(i + 1)) || AT(i + 1) == '/') && depth < 3) {
      u32 j = i, je = look_limit(i, e);
      while (j < je && T[j] != '>') ++j;
      if (j < je) {
        P = i;
        /* One tag at a time is lexed, its '>' included. The text after it is markdown again, since
           lex_code forgets its open frames when it returns. */
        lex_embedded(39 /* jsx */, j + 1, depth);
        i = j + 1;
        continue;
      }
    }
    i += char_len(i);
  }
}

static void lex_markdown(u32 lang, u32 depth) {
  u32 mdx = lang == L_MDX;
  while (P < LIM) {
    step();
    /* Works line by line: each turn begins at the start of a line and settles the kind of block
       before the inline marks are looked at. */
    u32 e = line_end(P);
    u32 a = skip_blanks(P);
    u32 next = e < LIM ? e + 1 : e;
    /* A fence may be indented by up to 3 blanks. */
    if (a - P <= 3 && (starts(a, "```") || starts(a, "~~~"))) {
      u32 fc = T[a], n = a;
      while (AT(n) == fc) ++n;
      /* The closing fence has to have at least this many marks, so a block opened with four can
         contain one of three. */
      u32 run = n - a;
      u32 is = skip_blanks(n), ie = is;
      while (ie < e && !is_space(T[ie]) && T[ie] != '{' && T[ie] != ',') ++ie;
      tok(a, n, LK_PUNCTUATION);
      tok(is, ie, LK_KEYWORD);
      /* The end of the block is found before its body is lexed, because the inner lexer needs a
         limit. */
      u32 body = next, close = body, found = 0;
      while (close < LIM) {
        step();
        u32 ce = line_end(close);
        u32 ca = skip_blanks(close);
        u32 k = ca;
        while (AT(k) == fc) ++k;
        /* Nothing but blanks may follow the closing marks; the subtraction allows for the '\r' of
           a CRLF line. */
        if (k - ca >= run && skip_blanks(k) >= ce - (ce > k && T[ce - 1] == '\r')) { found = 1; break; }
        close = ce < LIM ? ce + 1 : ce;
      }
      u32 id = fence_language(is, ie);
      /* Unknown languages, and fences nested too deeply, show their body as one string. */
      if (id && depth < 3) {
        P = body;
        lex_embedded(id, close, depth);
      } else {
        tok(body, close, LK_STRING);
      }
      if (found) {
        u32 ca = skip_blanks(close), k = ca;
        while (AT(k) == fc) ++k;
        tok(ca, k, LK_PUNCTUATION);
        u32 ce = line_end(close);
        P = ce < LIM ? ce + 1 : ce;
      } else {
        /* An unclosed fence extends to the end; close is already LIM and the body was styled up to
           there. */
        P = LIM;
      }
      continue;
    }
    if (AT(a) == '#') {
      u32 h = a;
      while (AT(h) == '#') ++h;
      /* One to six marks with a blank or the line end after them; "#tag" is text. */
      if (h - a <= 6 && (h == e || T[h] == ' ' || T[h] == '\t' || T[h] == '\r')) {
        tok(a, e, LK_HEADING);
        P = next;
        continue;
      }
    }
    if (mdx && a == P && (starts(a, "import ") || starts(a, "export ")) && depth < 3) {
      u32 end = e;
      /* An import or export may take several lines, so it goes on to the next blank line and is
         lexed as one piece. */
      while (end < LIM) { /* to the next blank line */
        u32 n2 = end + 1;
        if (n2 >= LIM) { end = LIM; break; }
        u32 le = line_end(n2);
        /* A line with only blanks counts as empty, with or without a '\r'. */
        if (skip_blanks(n2) >= le - (le > n2 && T[le - 1] == '\r')) break;
        end = le;
      }
      lex_embedded(L_JS, end, depth);
      P = end < LIM ? end + 1 : end;
      continue;
    }
    u32 i = a;
    /* thematic break */
    if ((AT(i) == '-' || AT(i) == '*' || AT(i) == '_') && (starts(i, "---") || starts(i, "***") || starts(i, "___"))) {
      /* Three equal marks are not enough: "--- a" or "***b***" holds other characters and is lexed
         as ordinary text. */
      u32 k = i, all = 1;
      while (k < e) {
        if (T[k] != T[i] && T[k] != ' ' && T[k] != '\r') all = 0;
        ++k;
      }
      if (all) {
        tok(i, e, LK_PUNCTUATION);
        P = next;
        continue;
      }
    }
    /* A loop, because quotes can be nested as in "> > text"; what follows may still be a list
       item. */
    while (AT(i) == '>') {
      tok(i, i + 1, LK_PUNCTUATION);
      i = skip_blanks(i + 1);
    }
    if ((AT(i) == '-' || AT(i) == '*' || AT(i) == '+') && (AT(i + 1) == ' ' || AT(i + 1) == '\t')) {
      tok(i, i + 1, LK_PUNCTUATION);
      i += 2;
      /* The box of a task, "[ ]" or "[x]", is recognised only directly after a bullet. */
      if (AT(i) == '[' && (AT(i + 1) == ' ' || AT(i + 1) == 'x' || AT(i + 1) == 'X') && AT(i + 2) == ']') {
        tok(i, i + 3, LK_PUNCTUATION);
        i += 3;
      }
    } else if (is_digit(AT(i))) {
      u32 k = i;
      while (is_digit(AT(k))) ++k;
      /* "1. " and "1) " start an item; a number in running text, such as "1.5", has no blank
         there. */
      if ((AT(k) == '.' || AT(k) == ')') && (AT(k + 1) == ' ' || AT(k + 1) == '\t')) {
        tok(i, k + 1, LK_PUNCTUATION);
        i = k + 1;
      }
    }
    /* The block marks before i are done, so only the rest of the line is searched. */
    md_inline(i, e, mdx, depth);
    P = next;
  }
}

/* ------------------------------------------------------------------------ */
/* [SECTION] diff, git commit and rebase lists */

static void lex_diff(void) {
  while (P < LIM) {
    step();
    u32 e = line_end(P);
    u32 next = e < LIM ? e + 1 : e;
    u32 c = T[P];
    /* Has to come before the tests for single characters, or "+++ " and "--- " would be shown as
       an inserted and a deleted line. */
    if (starts(P, "+++ ") || starts(P, "--- ") || starts(P, "diff ") || starts(P, "index ") || starts(P, "@@") ||
        starts(P, "new file") || starts(P, "deleted file") || starts(P, "similarity") || starts(P, "rename ") ||
        starts(P, "old mode") || starts(P, "new mode") || starts(P, "Binary files") || starts(P, "*** ") ||
        starts(P, "From ") || starts(P, "commit ")) {
      tok(P, e, LK_META);
    } else if (c == '+' || c == '>') {
      tok(P, e, LK_INSERTED);
    } else if (c == '-' || c == '<') {
      tok(P, e, LK_DELETED);
    } else if (c == '#' || c == '\\') {
      tok(P, e, LK_COMMENT);
    } else if (is_alpha(c)) {
      /* a rebase list line: command, commit, subject */
      u32 w = P;
      while (is_alpha(AT(w)) || AT(w) == '-') ++w;
      /* Each word has a space on both sides, and a match needs both, so "pic" does not match the
         start of "pick". */
      static const char* const cmds = " pick p reword r edit e squash s fixup f exec x break b drop d label l reset t merge m update-ref u ";
      u32 len = w - P, found = 0;
      for (const char* s = cmds; *s; ++s) {
        if (*s != ' ') continue;
        u32 k = 0;
        while (k < len && s[1 + k] == (char)T[P + k]) ++k;
        if (k == len && s[1 + k] == ' ') { found = 1; break; }
      }
      /* Without a blank or the line end after the word, the line is ordinary context text. */
      if (found && (AT(w) == ' ' || w == e)) {
        tok(P, w, LK_KEYWORD);
        u32 h = skip_blanks(w), he = h;
        while (is_hex(AT(he))) ++he;
        /* At least 4 hex digits are asked for, so that a short word such as "add" in a subject is
           not taken for a commit. */
        if (he - h >= 4 && (AT(he) == ' ' || he == e)) tok(h, he, LK_NUMBER);
      }
    }
    P = next;
  }
}

/* ------------------------------------------------------------------------ */
/* [SECTION] lisps */

enum { L_CLOJURE = 8, L_LISP = 44 };

/* Bit c % 32 of word c / 32: ASCII byte c may be part of a symbol. */
static const u32 LISP_SYM[4] = {0, 0xF7FFECFAu, 0xC7FFFFFEu, 0x57FFFFFEu};

static int lisp_sym_char(u32 i) {
  u32 c = AT(i);
  /* Also ends the symbol at the limit, where AT gives 0. */
  if (!c) return 0;
  /* Every non-ASCII character may be part of a symbol. */
  if (c >= 0x80) return i < LIM;
  /* The upper bits choose the word and the lower five the bit: for 'a', code 97, these are word 3
     and bit 1. */
  return (LISP_SYM[c >> 5] >> (c & 31)) & 1;
}

static const char LISP_KW[] =
    " def defn defn- defmacro defmulti defmethod defprotocol defrecord deftype defonce let letfn fn if if-not when when-not "
    "cond condp case do loop recur quote var try catch finally throw ns require import use and or not doseq dotimes for "
    "defun defvar defparameter defconstant lambda let* progn setq setf defclass defgeneric defstruct dolist unless "
    "define define-syntax let-values begin set! else interactive defcustom defgroup ";

/* Plain code with the lisp keywords in the keyword table. */
static const Cfg CFG_LISP = {LISP_KW, 0, "true false null", 0, {0, 0, 0}, {0, 0}, {0, 0}, 0, 0, 0, F_DQ | F_SQ};

static void lex_lisp(u32 lang) {
  /* Set by an opening bracket and cleared by the next atom or closing bracket. The first symbol of
     a list is what it calls, so it gets the function style. */
  u32 after_open = 0;
  while (P < LIM) {
    step();
    u32 c = T[P];
    /* Clojure treats commas as white space. */
    if (is_space(c) || (lang == L_CLOJURE && c == ',')) { ++P; continue; }
    if (c == ';') {
      u32 e = line_end(P);
      tok(P, e, LK_COMMENT);
      P = e;
      continue;
    }
    if (c == '#' && AT(P + 1) == '|') {
      /* These comments nest, hence the last argument. */
      u32 e = scan_block_comment(P, "#|", "|#", 1);
      tok(P, e, LK_COMMENT);
      P = e;
      continue;
    }
    if (c == '#' && AT(P + 1) == '_') {
      /* #_ discards the next form: comment it (balanced brackets, bounded by the text) */
      u32 i = skip_blanks(P + 2);
      while (i < LIM && is_space(T[i])) ++i;
      u32 depth = 0;
      while (i < LIM) {
        u32 d = T[i];
        if (d == '"') {
          ++i;
          while (i < LIM && T[i] != '"') i += T[i] == '\\' ? 2 : 1;
          ++i;
          /* A string at depth 0 is a whole form by itself; inside brackets the scan goes on. */
          if (depth == 0) break;
          continue;
        }
        if (d == '(' || d == '[' || d == '{') ++depth;
        else if (d == ')' || d == ']' || d == '}') {
          /* The closing bracket belongs to the list around the form, so it is left alone. */
          if (depth == 0) break;
          if (--depth == 0) { ++i; break; }
        } else if (depth == 0 && is_space(d)) break;
        ++i;
      }
      /* Skipping escapes in pairs can overshoot the limit. */
      if (i > LIM) i = LIM;
      tok(P, i, LK_COMMENT);
      P = i;
      continue;
    }
    if (c == '"') {
      u32 e = P + 1, s = P;
      while (e < LIM && T[e] != '"') {
        if (T[e] == '\\' && e + 1 < LIM) {
          tok(s, e, LK_STRING);
          tok(e, e + 2, LK_ESCAPE);
          e += 2;
          s = e;
          continue;
        }
        ++e;
      }
      if (e < LIM) ++e;
      tok(s, e, LK_STRING);
      P = e;
      after_open = 0;
      continue;
    }
    if ((c == '\\' && lang == L_CLOJURE) || (c == '#' && AT(P + 1) == '\\')) {
      u32 e = P + (c == '#' ? 2 : 1);
      /* Takes one character whatever it is, so \( is a character and not an open list; further
         letters are added for names such as \newline. */
      if (e < LIM) e += char_len(e);
      while (is_alpha(AT(e)) && is_alpha(AT(e - 1))) ++e;
      tok(P, e, LK_STRING);
      P = e;
      continue;
    }
    if (str_has("([{", c)) { tok(P, P + 1, LK_PUNCTUATION); ++P; after_open = 1; continue; }
    if (str_has(")]}", c)) { tok(P, P + 1, LK_PUNCTUATION); ++P; after_open = 0; continue; }
    /* Quoting marks leave after_open as it is, since they are part of the form that follows. */
    if (c == '\'' || c == '`' || c == '@' || c == '^' || (c == '~' && AT(P + 1) != '/')) {
      tok(P, P + 1, LK_OPERATOR);
      ++P;
      continue;
    }
    /* Only the '#' is taken; the bracket comes next turn and sets after_open as usual. */
    if (c == '#' && (AT(P + 1) == '(' || AT(P + 1) == '{' || AT(P + 1) == '\'')) {
      tok(P, P + 1, LK_OPERATOR);
      ++P;
      continue;
    }
    if (c == '#' && AT(P + 1) == '"') {
      u32 e = P + 2;
      while (e < LIM && T[e] != '"') e += T[e] == '\\' ? 2 : 1;
      if (e < LIM) ++e;
      if (e > LIM) e = LIM;
      tok(P, e, LK_REGEXP);
      P = e;
      continue;
    }
    /* A sign counts as part of a number only when a digit follows, so the function "-" stays a
       symbol. Everything up to the end of the symbol is taken, which covers 1/2. */
    if (is_digit(c) || ((c == '-' || c == '+') && is_digit(AT(P + 1)))) {
      u32 e = P + 1;
      while (lisp_sym_char(e)) e += char_len(e);
      tok(P, e, LK_NUMBER);
      P = e;
      after_open = 0;
      continue;
    }
    if (lisp_sym_char(P)) {
      u32 e = P;
      while (lisp_sym_char(e)) e += char_len(e);
      u32 style = LK_VARIABLE;
      if (c == ':') style = LK_CONSTANT;
      else {
        u32 len = e - P;
        /* Keywords come before constants, and both before the first-in-list rule, so "(if" is not
           shown as a call. */
        if (ht_find(P, len) == W_KEYWORD) style = LK_KEYWORD;
        else if ((len == 3 && starts(P, "nil")) || (len == 4 && starts(P, "true")) || (len == 5 && starts(P, "false")) ||
                 (len == 1 && c == 't') || (len == 2 && c == '#' && (AT(P + 1) == 't' || AT(P + 1) == 'f')))
          style = LK_CONSTANT;
        else if (after_open) style = LK_FUNCTION;
      }
      tok(P, e, style);
      P = e;
      after_open = 0;
      continue;
    }
    P += char_len(P);
  }
}

/* ------------------------------------------------------------------------ */
/* [SECTION] assembly */

static int asm_register(u32 s, u32 e) {
  /* Needs a word that is not empty. It compares without regard to case; lex_asm asks only about
     words after the first on a line. */
  u32 len = e - s;
  u32 c0 = lower(T[s]);
  /* One letter and one or two digits, as in x0 or r12; the third character may be a size letter,
     as in r8d. */
  if (len >= 2 && len <= 3 && (c0 == 'r' || c0 == 'x' || c0 == 'w' || c0 == 'v' || c0 == 'q' || c0 == 'd' || c0 == 's') && is_digit(T[s + 1]) &&
      (len == 2 || is_digit(T[s + 2]) || lower(T[s + 2]) == 'd' || lower(T[s + 2]) == 'b' || lower(T[s + 2]) == 'w'))
    return 1;
  /* Four characters for names such as r10d. */
  if (len == 4 && c0 == 'r' && is_digit(T[s + 1]) && is_digit(T[s + 2])) return 1;
  static const char regs[] =
      " eax ebx ecx edx esi edi esp ebp rax rbx rcx rdx rsi rdi rsp rbp rip ax bx cx dx si di sp bp al ah bl bh cl ch dl dh "
      "cs ds es fs gs ss sp lr pc fp zero ra gp tp xzr wzr cr0 cr3 ";
  for (const char* r = regs; *r; ++r) {
    /* A match has to start after a space and end at one, so "ax" is not found inside "rax". */
    if (*r != ' ') continue;
    u32 k = 0;
    while (k < len && r[1 + k] == (char)lower(T[s + k])) ++k;
    if (k == len && r[1 + k] == ' ') return 1;
    if (k == len && len >= 3 && (r[1 + k] == ' ')) return 1;
  }
  if (c0 == 'x' && len >= 4 && starts_ci(s, "xmm")) return 1;
  if (c0 == 'y' && len >= 4 && starts_ci(s, "ymm")) return 1;
  return 0;
}

static void lex_asm(void) {
  while (P < LIM) {
    step();
    u32 e = line_end(P);
    u32 next = e < LIM ? e + 1 : e;
    u32 i = skip_blanks(P);
    /* The first word on a line is the instruction; later words are operands. */
    u32 first = 1;
    while (i < e) {
      step();
      u32 c = T[i];
      if (c == ' ' || c == '\t' || c == '\r' || c == ',') {
        if (c == ',') tok(i, i + 1, LK_PUNCTUATION);
        ++i;
        continue;
      }
      /* '#' is ambiguous: after the instruction "#5" is an immediate value, while "# text" is a
         comment. Before any word it is a comment either way. */
      if (c == ';' || (c == '#' && (i == P || T[i - 1] == ' ' || T[i - 1] == '\t') && (first || !is_alnum(AT(i + 1)))) ||
          (c == '/' && AT(i + 1) == '/') || (c == '@' && AT(i + 1) == ' ')) {
        tok(i, e, LK_COMMENT);
        i = e;
        break;
      }
      if (c == '/' && AT(i + 1) == '*') {
        u32 j = find_str(i + 2, "*/");
        j = j < LIM ? j + 2 : LIM;
        tok(i, j, LK_COMMENT);
        i = j;
        /* The comment may have ended on a later line, so the end of the current line and the start
           of the next have to be found anew. */
        if (i > e) { e = line_end(i); next = e < LIM ? e + 1 : e; }
        continue;
      }
      if (c == '"' || c == '\'') {
        u32 j = i + 1;
        while (j < e && T[j] != c) j += T[j] == '\\' ? 2 : 1;
        if (j > e) j = e;
        if (j < e) ++j;
        tok(i, j, LK_STRING);
        i = j;
        continue;
      }
      /* Registers with a percent sign need no lookup in the list. */
      if (c == '%' && is_alpha(AT(i + 1))) {
        u32 j = i + 1;
        while (is_alnum(AT(j))) ++j;
        tok(i, j, LK_VARIABLE);
        i = j;
        continue;
      }
      /* Includes immediates such as $5 and #5 and a minus sign; letters after the digits are taken
         too, as in 0x1F or 10h. */
      if (is_digit(c) || ((c == '#' || c == '$' || c == '-') && is_digit(AT(i + 1)))) {
        u32 j = i + 1;
        while (is_alnum(AT(j)) || AT(j) == '_') ++j;
        tok(i, j, LK_NUMBER);
        i = j;
        continue;
      }
      if (is_alpha(c) || c == '_' || c == '.' || c == '$') {
        u32 j = i + 1;
        while (is_alnum(AT(j)) || str_has("_.$@", AT(j))) ++j;
        if (AT(j) == ':') {
          tok(i, j, LK_FUNCTION);
          tok(j, j + 1, LK_PUNCTUATION);
          /* A label leaves first set, so that in "loop: mov" the instruction is still recognised. */
          i = j + 1;
          continue;
        }
        /* A word with a leading dot is a directive wherever it stands on the line. */
        if (c == '.') tok(i, j, LK_META);
        else if (first) tok(i, j, LK_KEYWORD);
        else if (asm_register(i, j)) tok(i, j, LK_VARIABLE);
        else tok(i, j, LK_CONSTANT);
        first = 0;
        i = j;
        continue;
      }
      if (str_has("[](){}", c)) { tok(i, i + 1, LK_PUNCTUATION); ++i; continue; }
      if (str_has("+-*/!<>=&|^~:", c)) { tok(i, i + 1, LK_OPERATOR); ++i; continue; }
      i += char_len(i);
    }
    /* The position may already lie past the line after a block comment, so the larger of the two
       is used. */
    P = next > i ? next : i;
  }
}

/* ------------------------------------------------------------------------ */
/* [SECTION] LaTeX */

static void lex_latex(void) {
  while (P < LIM) {
    step();
    u32 c = T[P];
    if (c == '%') {
      u32 e = line_end(P);
      tok(P, e, LK_COMMENT);
      P = e;
      continue;
    }
    if (c == '\\') {
      u32 e = P + 1;
      if (is_alpha(AT(e))) {
        while (is_alpha(AT(e)) || AT(e) == '@') ++e;
        /* The starred form of a command belongs to its name and is counted in len. */
        if (AT(e) == '*') ++e;
        u32 len = e - P - 1;
        tok(P, e, LK_KEYWORD);
        P = e;
        /* \begin{env} / \end{env}: the environment as a type; sections as headings */
        u32 heading = (len == 7 && starts(P - 7, "section")) || (len == 10 && starts(P - 10, "subsection")) ||
                      (len == 7 && starts(P - 7, "chapter")) || (len == 13 && starts(P - 13, "subsubsection")) ||
                      (len == 8 && starts(P - 8, "section*"));
        u32 env = (len == 5 && starts(P - 5, "begin")) || (len == 3 && starts(P - 3, "end"));
        /* Takes the brace and its content up to '}' or the line end; the closing brace is left for
           the next turn. */
        if ((heading || env) && AT(P) == '{') {
          u32 k = P + 1;
          while (k < LIM && T[k] != '}' && T[k] != '\n') ++k;
          tok(P, P + 1, LK_PUNCTUATION);
          tok(P + 1, k, heading ? LK_HEADING : LK_TYPE);
          P = k;
        }
        continue;
      }
      if (AT(e) == '(' || AT(e) == '[') {
        u32 close = AT(e) == '(' ? ')' : ']';
        u32 k = e + 1;
        while (k + 1 < LIM && !(T[k] == '\\' && T[k + 1] == close)) ++k;
        k = k + 1 < LIM ? k + 2 : LIM;
        tok(P, k, LK_STRING);
        P = k;
        continue;
      }
      /* A command of one character, such as \% or \\; a backslash at the very end stands alone. */
      e += AT(e) ? char_len(e) : 0;
      tok(P, e, LK_ESCAPE);
      P = e;
      continue;
    }
    if (c == '$') {
      /* 0 or 1, used as a number below to skip the second dollar sign at both ends. */
      u32 dbl = AT(P + 1) == '$';
      u32 k = P + 1 + dbl;
      while (k < LIM && !(T[k] == '$' && T[k - 1] != '\\')) ++k;
      k = k < LIM ? k + 1 + dbl : LIM;
      if (k > LIM) k = LIM;
      tok(P, k, LK_STRING);
      P = k;
      continue;
    }
    if (str_has("{}[]", c)) { tok(P, P + 1, LK_PUNCTUATION); ++P; continue; }
    if (c == '&' || c == '~' || c == '^' || c == '_') { tok(P, P + 1, LK_OPERATOR); ++P; continue; }
    if (is_digit(c)) {
      u32 e = P;
      while (is_digit(AT(e)) || AT(e) == '.') ++e;
      tok(P, e, LK_NUMBER);
      P = e;
      continue;
    }
    u32 e = P + char_len(P);
    while (e < LIM && !str_has("%\\${}[]&~^_0123456789", T[e])) ++e;
    /* Plain text is skipped in one go up to the next character that a rule above looks at. */
    P = e;
  }
}

/* ------------------------------------------------------------------------ */
/* [SECTION] batch files */

static const char BAT_KW[] =
    " echo set if else for in do goto call exit not exist defined errorlevel setlocal endlocal shift pause cls "
    "start cd chdir pushd popd rem equ neq lss leq gtr geq nul con off on enabledelayedexpansion enableextensions ";

static void lex_bat(void) {
  /* True where a command may begin. It decides whether a word can be a label, a comment or the
     name of a command. */
  u32 line_start = 1;
  while (P < LIM) {
    step();
    u32 c = T[P];
    if (c == '\n') { ++P; line_start = 1; continue; }
    if (is_space(c)) { ++P; continue; }
    u32 ls = line_start;
    line_start = 0;
    /* '@' only silences the command after it, so the place still counts as a start. */
    if (c == '@') { tok(P, P + 1, LK_PUNCTUATION); ++P; line_start = ls; continue; }
    /* "rem" has to be followed by white space or the end, so a program called "remove" is not a
       comment. */
    if (ls && (starts(P, "::") || (starts_ci(P, "rem") && (is_space(AT(P + 3)) || !AT(P + 3))))) {
      u32 e = line_end(P);
      tok(P, e, LK_COMMENT);
      P = e;
      continue;
    }
    if (ls && c == ':') {
      u32 e = P + 1;
      while (e < LIM && !is_space(T[e])) ++e;
      tok(P, e, LK_FUNCTION);
      P = e;
      continue;
    }
    if (c == '%') {
      u32 e = P + 1;
      /* Covers %%i and %%~i, the loop variables as written in a batch file. */
      if (AT(e) == '%') ++e, e += (AT(e) == '~') ? 1 : 0;
      if (AT(e) == '~') ++e;
      /* A parameter such as %1 or %~1 is one digit; a letter counts only after a second '%' or a
         '~', as "%a" may begin a name like %abc%. */
      if (is_digit(AT(e)) || (e > P + 1 && is_alpha(AT(e)))) {
        tok(P, e + 1, LK_VARIABLE);
        P = e + 1;
        continue;
      }
      u32 k = e;
      while (k < LIM && T[k] != '%' && T[k] != '\n' && !is_space(T[k])) ++k;
      /* A variable has to close before any blank; "50% of" leaves the sign as an operator. */
      if (AT(k) == '%' && k > e) {
        tok(P, k + 1, LK_VARIABLE);
        P = k + 1;
        continue;
      }
      tok(P, P + 1, LK_OPERATOR);
      ++P;
      continue;
    }
    if (c == '!' && is_alpha(AT(P + 1))) {
      u32 k = P + 1;
      while (k < LIM && T[k] != '!' && T[k] != '\n') ++k;
      /* Names in exclamation marks are variables when both marks are on the line. */
      if (AT(k) == '!') {
        tok(P, k + 1, LK_VARIABLE);
        P = k + 1;
        continue;
      }
    }
    if (c == '"') {
      u32 e = P + 1;
      while (e < LIM && T[e] != '"' && T[e] != '\n') ++e;
      if (AT(e) == '"') ++e;
      tok(P, e, LK_STRING);
      P = e;
      continue;
    }
    if (is_digit(c)) {
      u32 e = P;
      while (is_alnum(AT(e))) ++e;
      tok(P, e, LK_NUMBER);
      P = e;
      continue;
    }
    if (is_alpha(c) || c == '_') {
      u32 e = P;
      while (is_alnum(AT(e)) || AT(e) == '_' || AT(e) == '-' || AT(e) == '.') ++e;
      u32 len = e - P, found = 0;
      for (const char* s = BAT_KW; *s; ++s) {
        if (*s != ' ') continue;
        u32 k = 0;
        while (k < len && s[1 + k] == (char)lower(T[P + k])) ++k;
        /* Needs the space after the word as well, so "call" is not found by typing "cal". */
        if (k == len && s[1 + k] == ' ') { found = 1; break; }
      }
      if (found) tok(P, e, LK_KEYWORD);
      else if (ls) tok(P, e, LK_FUNCTION);
      P = e;
      /* After "do" and "else" another command follows on the same line. */
      if (found && ((len == 2 && starts_ci(e - 2, "do")) || (len == 4 && starts_ci(e - 4, "else")))) line_start = 1;
      continue;
    }
    /* An opening parenthesis starts a block, whose first word is a command again. */
    if (c == '(' || c == ')') { tok(P, P + 1, LK_PUNCTUATION); ++P; line_start = c == '('; continue; }
    /* '|' and '&' join commands, so a new one begins after them; redirections and '=' do not. */
    if (str_has("|&<>=", c)) { tok(P, P + 1, LK_OPERATOR); ++P; line_start = c == '|' || c == '&'; continue; }
    P += char_len(P);
  }
}

/* ------------------------------------------------------------------------ */
/* [SECTION] dispatch */

static const Cfg* code_cfg(u32 id) {
  /* Null means that the language has no table: lex_lang then picks a hand-written lexer or leaves
     the text unstyled. A new number needs a case here or there. */
  switch (id) {
    case 4: return &CFG_BASH;
    case 6: return &CFG_C;
    case 7: return &CFG_C3;
    case 9: return &CFG_CMAKE;
    case 10: return &CFG_CPP;
    case 11: return &CFG_CSHARP;
    case 13: return &CFG_CUDA;
    case 14: return &CFG_DART;
    case 16: return &CFG_DOCKER;
    case 17: return &CFG_ELIXIR;
    case 18: return &CFG_ELM;
    case 19: return &CFG_ERLANG;
    case 20: return &CFG_FORTRAN;
    case 21: return &CFG_FORTRAN_FIXED;
    case 22: return &CFG_FSHARP;
    case 23: return &CFG_GDRESOURCE;
    case 24: return &CFG_GDSCRIPT;
    case 25: return &CFG_GDSHADER;
    case 26: return &CFG_GLEAM;
    case 27: return &CFG_GLSL;
    case 28: return &CFG_GO;
    case 29: return &CFG_GRAPHQL;
    case 30: return &CFG_GROOVY;
    case 31: return &CFG_HASKELL;
    case 32: return &CFG_HLSL;
    case 34: return &CFG_JAVA;
    case 35: return &CFG_JS;
    case 39: return &CFG_JSX;
    case 40: return &CFG_JULIA;
    case 41: return &CFG_KOTLIN;
    case 45: return &CFG_LUA;
    case 46: return &CFG_MAKE;
    case 48: return &CFG_MATLAB;
    case 50: return &CFG_NIM;
    case 51: return &CFG_NIX;
    case 52: return &CFG_OBJC;
    case 53: return &CFG_OCAML;
    case 54: return &CFG_PASCAL;
    case 55: return &CFG_PERL;
    case 57: return &CFG_POWERSHELL;
    case 58: return &CFG_PROTO;
    case 59: return &CFG_PYTHON;
    case 60: return &CFG_R;
    case 61: return &CFG_RUBY;
    case 62: return &CFG_RUST;
    case 64: return &CFG_SCALA;
    case 66: return &CFG_SOLIDITY;
    case 67: return &CFG_SQL;
    case 69: return &CFG_SWIFT;
    case 70: return &CFG_HCL;
    case 71: return &CFG_TOML;
    case 72: return &CFG_TS;
    /* Two numbers share one configuration; both accept JSX. */
    case 73: return &CFG_TSX;
    case 74: return &CFG_TSX;
    case 76: return &CFG_WAT;
    case 77: return &CFG_WGSL;
    case 80: return &CFG_ZIG;
    default: return 0;
  }
}

/* Lexes [P, end) in language id; `depth` bounds embedding (markdown fences,
 * markup bodies). */
static void lex_lang(u32 id, u32 end, u32 depth) {
  /* The inner lexers stop at LIM, so it has to be set before anything runs. The caller that
     narrowed it is the one that restores it. */
  LIM = end;
  const Cfg* cfg = code_cfg(id);
  if (cfg) {
    lex_code(cfg, end, 0);
    LIM = end;
    return;
  }
  /* The hand-written lexers share helpers that read C and the keyword table, so some configuration
     has to be loaded. The lisps need their own word list. */
  use_cfg(id == L_CLOJURE || id == L_LISP ? &CFG_LISP : &CFG_PLAIN_CODE);
  switch (id) {
    case 1: case 3: case 33: case 56: case 68: case 75: case 78: lex_markup(id, depth); break;
    case 2: lex_asm(); break;
    case 5: lex_bat(); break;
    case 8: case 44: lex_lisp(id); break;
    case 12: case 43: case 63: case 65: lex_css(id); break;
    case 15: lex_diff(); break;
    case 36: case 37: case 38: lex_json(id); break;
    case 42: lex_latex(); break;
    case 47: case 49: lex_markdown(id, depth); break;
    case 79: lex_yaml(); break;
    /* An unknown number produces no tokens, and the whole text stays unstyled. */
    default: break;
  }
  LIM = end;
}

static void put_u32(u8* p, u32 v) {
  /* Written byte by byte, little-endian, because the header fields lie at offsets 6 and 10, which
     are not multiples of 4. */
  p[0] = (u8)v, p[1] = (u8)(v >> 8), p[2] = (u8)(v >> 16), p[3] = (u8)(v >> 24);
}

extern u8 __heap_base; /* end of the module's static data, from the linker */

__attribute__((export_name("highlight"))) void highlight(void) {
  /* the host owns everything from 65,536: static data must end below it */
  if ((__SIZE_TYPE__)&__heap_base > LK_TEXT_OFFSET) __builtin_trap();
  /* Address 0 is a valid place in WebAssembly memory; reading it through the volatile keeps the
     compiler from assuming otherwise. */
  u8* H = (u8*)(__SIZE_TYPE__)header_address;
  u32 lang = H[LK_HDR_LANGUAGE];
  u32 mode = H[LK_HDR_MODE];
  /* The length starts at offset 2 and is put together from bytes, so its alignment does not
     matter. */
  u32 n = (u32)H[2] | (u32)H[3] << 8 | (u32)H[4] << 16 | (u32)H[5] << 24;
  T = (u8*)(__SIZE_TYPE__)LK_TEXT_OFFSET;
  N = n;
  LIM = n;
  P = 0;
  steps = 0;
  /* In 64 bits, so a long text cannot wrap the product. For 100 bytes it gives 6,400 + 65,536 =
     71,936 turns. */
  budget = LK_STEP_PER_BYTE * (u64)n + LK_STEP_BASE;
  /* The first multiple of 8 after the text and its 0 byte. For n = 10 the 0 byte is at 65,546 and
     the array starts at 65,552. The sum is 64-bit so that a huge length shows up below instead of
     wrapping. */
  u64 base = ((u64)LK_TEXT_OFFSET + n + 1 + 7) & ~7ull;
  u64 size = (u64)__builtin_wasm_memory_size(0) * 65536ull;
  /* The counters are static and still hold the values of the previous call, so each one has to be
     reset. */
  out_count = 0;
  out_failed = 0;
  done_byte = 0;
  done_u16 = 0;
  all_ascii = 1;
  /* Stops at the first block with a high bit. The result lets put skip counting altogether for
     plain ASCII texts. */
  for (u32 i = 0; i < n && all_ascii;) {
    if (n - i >= 8) {
      u64 w;
      __builtin_memcpy(&w, T + i, 8);
      all_ascii = !(w & 0x8080808080808080ull);
      i += 8;
    } else {
      all_ascii = T[i] < 0x80;
      ++i;
    }
  }
  last_style = LK_UNSTYLED;
  /* An array that would begin beyond the 32-bit address space cannot be written, so the call fails
     at once. */
  if (base > 0xFFFFFFFFull) {
    out_failed = 1;
  } else {
    out_base = (u32)base;
    /* A capacity of 0 is fine: the first token then makes reserve_token grow the memory. */
    out_cap = size > base ? (u32)((size - base) / 8u) : 0;
  }
  /* Another mode or a language number above 80 gives a valid, empty result rather than a failure. */
  if (mode == LK_MODE_TOKENS && !out_failed && lang <= 80) lex_lang(lang, n, 0);
  /* An offset of 0 tells the host that memory ran out; an empty result still has the real offset
     and a length of 0. */
  if (out_failed) {
    put_u32(H + LK_HDR_TOKENS, 0);
    put_u32(H + LK_HDR_TOKEN_BYTES, 0);
    return;
  }
  put_u32(H + LK_HDR_TOKENS, out_base);
  /* Given in bytes, 8 for each token, and not as a count. */
  put_u32(H + LK_HDR_TOKEN_BYTES, out_count * 8u);
}
