/*
 * Checks the real lexer language by language against a table of small snippets. A row gives a
 * language, a piece of source, a part of it to look at and the kind that part must get. The first
 * test highlights each snippet and compares kinds byte by byte. The second uses the same rows to
 * make sure that ids 1 to 80 are covered, then joins the snippets of each id and checks that they
 * yield spans, while plain text yields none. Both take the calling thread's lexer, so one instance
 * handles the languages in turn.
 */
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "assets/lexer/token_kinds.h"
#include "timeline/highlight/contract.hpp"
#include "timeline/highlight/embedded_lexer.hpp"

namespace highlight {
namespace {

// A row checks one needle, so a language with several kinds has several rows, often with the
// snippet cut down to what that needle needs. Nothing outside the needle is looked at: a span that
// runs on past it still passes, so where a token ends has to be tested by a row for what follows.
// In the JavaScript rows with nested template strings, the needle with z and the last backtick
// does this: it shows that the lexer went back to the outer string after the inner one closed.
struct Row {
  // Must be a name the contract knows, or the second test stops at it. Rows that resolve to the
  // same id are joined in table order to form that id's sample, so moving a row changes the sample
  // but not what the first test expects.
  const char* name;
  // Read as a C string, so it ends at the first zero byte. Line breaks and columns carry meaning
  // in several rows: the fixed-form Fortran comment begins with a C in the first column, and the
  // Perl and Ruby block comments need their markers at the start of a line. Keep these when
  // shortening a snippet.
  const char* snippet;
  // A short needle must not occur sooner in another role. In the MATLAB snippet x = a' + 1 the
  // quote is found at byte 5, right after a, where it is an operator. The needle 'str' includes
  // both of its quotes, so it passes over that earlier quote and matches at byte 9. In the Pascal
  // call WriteLn('it''s') the needle is the doubled quote, found at byte 11 and not at the single
  // quote at byte 8.
  const char* needle;  // its first occurrence must be covered by `kind`
  // One of the LK_ constants from token_kinds.h, compared with the style number of the span over
  // the needle. Similar characters can need different kinds: in the Rust rows the lifetime 'a is a
  // type, while the character 'c' is a string.
  std::uint32_t kind;
};

// One language per group of rows; every id has rows for the kinds its family
// has.
const Row kRows[] = {
    {"asm", "start:\n  mov eax, 1 ; exit\n  .globl main\n", "start", LK_FUNCTION},
    {"asm", "start:\n  mov eax, 1 ; exit\n", "mov", LK_KEYWORD},
    {"asm", "start:\n  mov eax, 1 ; exit\n", "eax", LK_VARIABLE},
    {"asm", "start:\n  mov eax, 1 ; exit\n", "; exit", LK_COMMENT},
    {"asm", "  .globl main\n", ".globl", LK_META},
    {"angular-html", "<div *ngIf=\"x\">{{ user.name }}</div>", "div", LK_TAG},
    {"angular-html", "<div *ngIf=\"x\">{{ user.name }}</div>", "*ngIf", LK_ATTRIBUTE},
    {"angular-html", "<div *ngIf=\"x\">{{ user.name }}</div>", "{{", LK_ESCAPE},
    {"angular-html", "<div *ngIf=\"x\">{{ user.name }}</div>", "user", LK_VARIABLE},
    {"astro", "---\nconst title = \"Hi\";\n---\n<h1>{title}</h1>", "const", LK_KEYWORD},
    {"astro", "---\nconst title = \"Hi\";\n---\n<h1>{title}</h1>", "h1", LK_TAG},
    {"bash", "# note\nif [ -f \"$HOME/x\" ]; then\n  echo hi\nfi\n", "# note", LK_COMMENT},
    {"bash", "if [ -f \"$HOME/x\" ]; then echo hi; fi", "if", LK_KEYWORD},
    {"bash", "if [ -f \"$HOME/x\" ]; then echo hi; fi", "$HOME", LK_VARIABLE},
    {"bash", "if [ -f \"$HOME/x\" ]; then echo hi; fi", "/x\"", LK_STRING},
    {"bash", "cat <<EOF\nbody $x\nEOF\nls", "body", LK_STRING},
    {"bash", "x=$(date +%s)", "$(", LK_ESCAPE},
    {"bat", "@echo off\nREM note\nset X=%PATH%\n:label\n", "REM note", LK_COMMENT},
    {"bat", "@echo off\nset X=%PATH%\n", "%PATH%", LK_VARIABLE},
    {"bat", "@echo off\nset X=%PATH%\n", "set", LK_KEYWORD},
    {"bat", ":label\ngoto label\n", ":label", LK_FUNCTION},
    {"c", "#include <stdio.h>\nint main(void) { /* c */ return 0; }", "#include", LK_KEYWORD},
    {"c", "#include <stdio.h>\nint main(void) { return 0; }", "<stdio.h>", LK_STRING},
    {"c", "int main(void) { /* c */ return 0; }", "int", LK_BUILTIN_TYPE},
    {"c", "int main(void) { /* c */ return 0; }", "main", LK_FUNCTION},
    {"c", "int main(void) { /* c */ return 0; }", "/* c */", LK_COMMENT},
    {"c", "/** doc */ char c = '\\n';", "/** doc */", LK_DOC_COMMENT},
    {"c", "char c = '\\n';", "\\n", LK_ESCAPE},
    {"c3", "fn void main() { int x = 0; }", "fn", LK_KEYWORD},
    {"c3", "fn void main() { int x = 0; }", "main", LK_FUNCTION},
    {"clojure", "(defn greet [name] (str \"Hi \" name)) ; c\n#_(ignored form)", "defn", LK_KEYWORD},
    {"clojure", "(defn greet [name] (str \"Hi \" name))", "\"Hi \"", LK_STRING},
    {"clojure", "(str :kw)", ":kw", LK_CONSTANT},
    {"clojure", "(str x) ; c\n", "; c", LK_COMMENT},
    {"clojure", "#_(ignored form) x", "#_(ignored form)", LK_COMMENT},
    {"cmake", "add_library(foo STATIC ${SRC}) # c\n#[[ block ]]", "add_library", LK_FUNCTION},
    {"cmake", "add_library(foo STATIC ${SRC}) # c\n", "${SRC}", LK_VARIABLE},
    {"cmake", "x() #[[ block ]]", "#[[ block ]]", LK_COMMENT},
    {"c++", "template <typename T> class Foo { std::string s = R\"(raw)\"; };", "template", LK_KEYWORD},
    {"c++", "class Foo { auto s = R\"x(raw)x\"; };", "R\"x(raw)x\"", LK_STRING},
    {"c++", "class Foo {};", "Foo", LK_TYPE},
    {"c#", "public class Foo { string s = @\"C:\\path\"; var t = $\"{x}!\"; }", "public", LK_KEYWORD},
    {"c#", "var s = @\"C:\\path\";", "@\"C:\\path\"", LK_STRING},
    {"c#", "var t = $\"{x}!\";", "{", LK_ESCAPE},
    {"c#", "/// doc\nint x;", "/// doc", LK_DOC_COMMENT},
    {"css", ".btn { color: #fff; margin: 0 4px; }", ".btn", LK_ATTRIBUTE},
    {"css", ".btn { color: #fff; }", "color", LK_PROPERTY},
    {"css", ".btn { color: #fff; }", "#fff", LK_NUMBER},
    {"css", "a { margin: 4px; } /* c */", "4px", LK_NUMBER},
    {"css", "a { margin: 4px; } /* c */", "/* c */", LK_COMMENT},
    {"css", "@media screen { a { color: red } }", "@media", LK_KEYWORD},
    {"cuda", "__global__ void k(float* a) { a[threadIdx.x] = 1; }", "__global__", LK_KEYWORD},
    {"dart", "void main() { var s = 'hi $name ${x + 1}'; }", "$name", LK_VARIABLE},
    {"dart", "void main() { var s = 'hi'; }", "main", LK_FUNCTION},
    {"dart", "/* a /* b */ c */ x", "/* a /* b */ c */", LK_COMMENT},
    {"diff", "diff --git a/x b/x\n@@ -1 +1 @@\n-old\n+new\n", "@@ -1 +1 @@", LK_META},
    {"diff", "@@ -1 +1 @@\n-old\n+new\n", "-old", LK_DELETED},
    {"diff", "@@ -1 +1 @@\n-old\n+new\n", "+new", LK_INSERTED},
    {"git-commit", "Subject\n# Please enter\n", "# Please enter", LK_COMMENT},
    {"git-rebase", "pick 1a2b3c4 message\n", "pick", LK_KEYWORD},
    {"dockerfile", "FROM debian:12\n# c\nRUN apt-get install -y \"x\"\nENV A=$B\n", "FROM", LK_KEYWORD},
    {"dockerfile", "FROM debian:12\n# c\n", "# c", LK_COMMENT},
    {"dockerfile", "ENV A=$B\n", "$B", LK_VARIABLE},
    {"elixir", "defmodule Foo do\n  def bar(x), do: :ok # c\nend", "defmodule", LK_KEYWORD},
    {"elixir", "def bar(x), do: :ok # c", ":ok", LK_CONSTANT},
    {"elixir", "s = \"a #{x} b\"", "#{", LK_ESCAPE},
    {"elm", "module Main exposing (..)\n{- a {- b -} c -}\nx = 1", "{- a {- b -} c -}", LK_COMMENT},
    {"elm", "x : Int\nx = 1 -- c", "-- c", LK_COMMENT},
    {"erlang", "-module(m).\nf(X) -> {ok, X}. % c", "% c", LK_COMMENT},
    {"erlang", "f(X) -> {ok, X}.", "X", LK_VARIABLE},
    {"erlang", "f(X) -> {ok, X}.", "ok", LK_CONSTANT},
    {"fortran", "program p\n  integer :: i ! c\n  print *, 'hi'\nend program", "program", LK_KEYWORD},
    {"fortran", "integer :: i ! c", "! c", LK_COMMENT},
    {"fortran", "PRINT *, 'hi'", "PRINT", LK_KEYWORD},
    {"fortran-fixed-form", "C comment line\n      PROGRAM P\n      END\n", "C comment line", LK_COMMENT},
    {"fortran-fixed-form", "C comment line\n      PROGRAM P\n", "PROGRAM", LK_KEYWORD},
    {"f#", "let f x = x + 1 // c\n(* a (* b *) c *)", "let", LK_KEYWORD},
    {"f#", "let f x = 1 // c", "// c", LK_COMMENT},
    {"f#", "(* a (* b *) c *) x", "(* a (* b *) c *)", LK_COMMENT},
    {"f#", "let f (x: 'a) = x", "'a", LK_TYPE},
    {"gdresource", "[gd_scene load_steps=2 format=3]\n\n[node name=\"A\" type=\"Node2D\"]\nposition = Vector2(1, 2)\n", "position", LK_PROPERTY},
    {"gdresource", "[node name=\"A\"]\n", "\"A\"", LK_STRING},
    {"gdscript", "extends Node\nfunc _ready():\n\tprint(\"hi\") # c\n", "func", LK_KEYWORD},
    {"gdscript", "func _ready():\n\tpass # c\n", "# c", LK_COMMENT},
    {"gdscript", "@export var x = 1", "@export", LK_META},
    {"gdshader", "shader_type canvas_item;\nuniform vec4 c : source_color;\n", "shader_type", LK_KEYWORD},
    {"gdshader", "uniform vec4 c;\n", "vec4", LK_BUILTIN_TYPE},
    {"gleam", "pub fn main() { io.println(\"hi\") } // c", "pub", LK_KEYWORD},
    {"gleam", "pub fn main() { x } // c", "main", LK_FUNCTION},
    {"glsl", "#version 330\nvoid main() { gl_Position = vec4(0.0); }", "#version", LK_KEYWORD},
    {"glsl", "void main() { vec4 v; }", "vec4", LK_BUILTIN_TYPE},
    {"go", "package main\nfunc main() { s := `raw` // c\n}", "func", LK_KEYWORD},
    {"go", "func main() { s := `raw` }", "`raw`", LK_STRING},
    {"go", "func main() {}", "main", LK_FUNCTION},
    {"graphql", "query Q($id: ID!) { user(id: $id) @include(if: true) { name } } # c", "query", LK_KEYWORD},
    {"graphql", "query Q($id: ID!) { user(id: $id) }", "$id", LK_VARIABLE},
    {"graphql", "{ user @include(if: true) }", "@include", LK_META},
    {"groovy", "def s = \"hi ${name}\" // c", "def", LK_KEYWORD},
    {"groovy", "def s = \"hi ${name}\"", "${", LK_ESCAPE},
    {"haskell", "main :: IO ()\nmain = putStrLn \"hi\" -- c\n{- a {- b -} c -}", "\"hi\"", LK_STRING},
    {"haskell", "main = x -- c\n", "-- c", LK_COMMENT},
    {"haskell", "{- a {- b -} c -} x", "{- a {- b -} c -}", LK_COMMENT},
    {"haskell", "f :: a -> Maybe a", "Maybe", LK_BUILTIN_TYPE},
    {"hlsl", "cbuffer C : register(b0) { float4 c; };", "cbuffer", LK_KEYWORD},
    {"hlsl", "float4 main() : SV_Target { return 0; }", "float4", LK_BUILTIN_TYPE},
    {"html", "<!-- c --><a href=\"x\">&amp;</a><script>let x = 1;</script><style>a { color: red; }</style>", "<!-- c -->", LK_COMMENT},
    {"html", "<a href=\"x\">&amp;</a>", "href", LK_ATTRIBUTE},
    {"html", "<a href=\"x\">&amp;</a>", "\"x\"", LK_STRING},
    {"html", "<a href=\"x\">&amp;</a>", "&amp;", LK_ESCAPE},
    {"html", "<a href=\"x\">&amp;</a>", "a", LK_TAG},
    {"html", "<script>let x = 1;</script>", "let", LK_KEYWORD},
    {"html", "<style>a { color: red; }</style>", "color", LK_PROPERTY},
    {"java", "@Override public String toString() { return \"x\"; } /** d */", "@Override", LK_META},
    {"java", "public String toString() { return \"x\"; }", "public", LK_KEYWORD},
    {"java", "int x; /** d */", "/** d */", LK_DOC_COMMENT},
    {"javascript", "const re = /a[/]b/g; const s = `x ${`in ${y}`} z`; // c", "/a[/]b/g", LK_REGEXP},
    {"javascript", "const s = `x ${`in ${y}`} z`;", "y", LK_VARIABLE},
    {"javascript", "const s = `x ${`in ${y}`} z`;", " z`", LK_STRING},
    {"javascript", "function half(a) { return a / 2; }", "half", LK_FUNCTION},
    {"javascript", "let x = null; // c", "null", LK_CONSTANT},
    {"javascript", "let x = 1; // c", "// c", LK_COMMENT},
    {"json", "{\"key\": \"value\", \"n\": 1.5e3, \"b\": true, \"s\": \"a\\nb\"} // c", "\"key\"", LK_PROPERTY},
    {"json", "{\"key\": \"value\"}", "\"value\"", LK_STRING},
    {"json", "{\"n\": 1.5e3}", "1.5e3", LK_NUMBER},
    {"json", "{\"b\": true}", "true", LK_CONSTANT},
    {"json", "{\"s\": \"a\\nb\"}", "\\n", LK_ESCAPE},
    {"jsonc", "{\"a\": 1} // c", "// c", LK_COMMENT},
    {"json5", "{unquoted: 'single', n: +Infinity} /* c */", "unquoted", LK_PROPERTY},
    {"json5", "{a: 'single'}", "'single'", LK_STRING},
    {"json5", "{a: 1} /* c */", "/* c */", LK_COMMENT},
    {"jsonl", "{\"a\": 1}\n{\"a\": 2}\n", "\"a\"", LK_PROPERTY},
    {"jsx", "const e = <Button onClick={() => go(1)}>Hi</Button>;", "Button", LK_TAG},
    {"jsx", "const e = <Button onClick={() => go(1)}>Hi</Button>;", "onClick", LK_ATTRIBUTE},
    {"jsx", "const e = <Button onClick={() => go(1)}>Hi</Button>;", "go", LK_FUNCTION},
    {"julia", "function f(x)\n  println(\"v=$x\") # c\nend\n#= a #= b =# c =#", "function", LK_KEYWORD},
    {"julia", "println(\"v=$x\")", "$x", LK_VARIABLE},
    {"julia", "x #= a #= b =# c =# y", "#= a #= b =# c =#", LK_COMMENT},
    {"kotlin", "fun main() { val s = \"hi $name\" } /* a /* b */ c */", "fun", LK_KEYWORD},
    {"kotlin", "val s = \"hi $name\"", "$name", LK_VARIABLE},
    {"kotlin", "x /* a /* b */ c */ y", "/* a /* b */ c */", LK_COMMENT},
    {"latex", "\\section{Intro} % c\n$x^2$ \\begin{document}", "\\section", LK_KEYWORD},
    {"latex", "\\section{Intro} % c\n", "% c", LK_COMMENT},
    {"latex", "a $x^2$ b", "$x^2$", LK_STRING},
    {"latex", "\\begin{document}", "document", LK_TYPE},
    {"less", "@color: #333;\n.a { color: @color; // c\n}", "@color", LK_VARIABLE},
    {"less", ".a { color: red; // c\n}", "// c", LK_COMMENT},
    {"lisp", "(defun f (x) \"doc\" (+ x 1)) ; c\n#| a #| b |# c |#", "defun", LK_KEYWORD},
    {"lisp", "(f x) #| a #| b |# c |# y", "#| a #| b |# c |#", LK_COMMENT},
    {"lisp", "(f x) ; c", "; c", LK_COMMENT},
    {"lua", "local function f(x) return x end -- c\n--[[ long\ncomment ]]\ns = [[raw]]", "local", LK_KEYWORD},
    {"lua", "x = 1 --[[ long\ncomment ]] y", "--[[ long\ncomment ]]", LK_COMMENT},
    {"lua", "s = [==[raw]==]", "[==[raw]==]", LK_STRING},
    {"make", "CC := gcc\nall: main.o\n\t$(CC) -o app $^ # c\n", "all", LK_FUNCTION},
    {"make", "CC := gcc\n", "CC", LK_VARIABLE},
    {"make", "all:\n\t$(CC) -o app\n", "$(CC)", LK_VARIABLE},
    {"make", "all: x # c\n", "# c", LK_COMMENT},
    {"markdown", "# Title\n\nSome `code` and **bold**.\n\n```rust\nfn main() {}\n```\n", "# Title", LK_HEADING},
    {"markdown", "Some `code` here", "`code`", LK_STRING},
    {"markdown", "Some **bold** here", "**bold**", LK_HEADING},
    {"markdown", "```rust\nfn main() {}\n```\n", "fn", LK_KEYWORD},
    {"markdown", "- item\n", "-", LK_PUNCTUATION},
    {"matlab", "x = a' + 'str'; % c\n%{\nblock\n%}", "'str'", LK_STRING},
    {"matlab", "x = a' + 1; % c", "'", LK_OPERATOR},
    {"matlab", "function y = f(x)\nend", "function", LK_KEYWORD},
    {"mdx", "import X from './x'\n\n# Hi {props.name}\n\n<X prop=\"1\" />\n", "import", LK_KEYWORD},
    {"mdx", "# Hi\n", "# Hi", LK_HEADING},
    {"nim", "proc greet(name: string) = echo \"hi\" # c\n#[ a #[ b ]# c ]#", "proc", LK_KEYWORD},
    {"nim", "x #[ a #[ b ]# c ]# y", "#[ a #[ b ]# c ]#", LK_COMMENT},
    {"nix", "let x = \"a ${y} b\"; in rec { z = ''multi ${x}''; } # c", "let", LK_KEYWORD},
    {"nix", "x = \"a ${y} b\";", "${", LK_ESCAPE},
    {"nix", "z = ''multi''; # c", "''multi''", LK_STRING},
    {"objective-c", "@interface Foo : NSObject\n@end\nNSString *s = @\"hi\";", "@interface", LK_KEYWORD},
    {"objective-c", "NSString *s = @\"hi\";", "@\"hi\"", LK_STRING},
    {"ocaml", "let rec f x = match x with | 0 -> 1 | _ -> 0 (* a (* b *) c *)", "let", LK_KEYWORD},
    {"ocaml", "x (* a (* b *) c *) y", "(* a (* b *) c *)", LK_COMMENT},
    {"ocaml", "let f (x : 'a) = x", "'a", LK_TYPE},
    {"ocaml", "let c = 'x'", "'x'", LK_STRING},
    {"pascal", "program P; { c } begin WriteLn('it''s'); END.", "program", LK_KEYWORD},
    {"pascal", "begin x := 1; { c } end.", "{ c }", LK_COMMENT},
    {"pascal", "WriteLn('it''s');", "''", LK_ESCAPE},
    {"pascal", "BEGIN END.", "BEGIN", LK_KEYWORD},
    {"perl", "my $x = \"a $y\"; # c\n=pod\ndoc\n=cut\nprint 1;", "my", LK_KEYWORD},
    {"perl", "my $x = 1; # c\n", "$x", LK_VARIABLE},
    {"perl", "=pod\ndoc\n=cut\nprint 1;", "=pod\ndoc\n=cut", LK_COMMENT},
    {"php", "<p>Hi</p><?php echo $name; // c ?>", "<?php", LK_META},
    {"php", "<p>Hi</p><?php echo $name; ?>", "$name", LK_VARIABLE},
    {"php", "<p>Hi</p><?php echo $name; ?>", "echo", LK_KEYWORD},
    {"php", "<p>Hi</p><?php echo $name; ?>", "p", LK_TAG},
    {"powershell", "<# block #>\n$x = Get-Item -Path \"C:\\\" # c", "<# block #>", LK_COMMENT},
    {"powershell", "$x = Get-Item -Path \"C:\\\"", "$x", LK_VARIABLE},
    {"powershell", "$x = Get-Item -Path \"C:\\\"", "Get-Item", LK_FUNCTION},
    {"powershell", "$x = Get-Item -Path \"C:\\\"", "-Path", LK_ATTRIBUTE},
    {"proto", "syntax = \"proto3\";\nmessage M { int32 id = 1; } // c", "message", LK_KEYWORD},
    {"proto", "message M { int32 id = 1; }", "int32", LK_BUILTIN_TYPE},
    {"python", "@dataclass\nclass A:\n    def f(self, x=None):\n        return f\"{x!r}\" # c\n\"\"\"doc\"\"\"", "@dataclass", LK_META},
    {"python", "class A:\n    def f(self): pass", "A", LK_TYPE},
    {"python", "def run(self, x=None): pass", "run", LK_FUNCTION},
    {"python", "x = None", "None", LK_CONSTANT},
    {"python", "s = f\"a{x}b\"", "{", LK_ESCAPE},
    {"python", "s = \"\"\"multi\nline\"\"\"", "\"\"\"multi\nline\"\"\"", LK_STRING},
    {"python", "x = 1 # c", "# c", LK_COMMENT},
    {"r", "f <- function(x) { TRUE } # c", "function", LK_KEYWORD},
    {"r", "f <- function(x) { TRUE }", "TRUE", LK_CONSTANT},
    {"ruby", "def greet(name)\n  puts \"hi #{name}\" # c\nend\n=begin\nblock\n=end\n", "def", LK_KEYWORD},
    {"ruby", "puts \"hi #{name}\"", "#{", LK_ESCAPE},
    {"ruby", "x = :sym", ":sym", LK_CONSTANT},
    {"ruby", "@ivar = 1", "@ivar", LK_VARIABLE},
    {"ruby", "=begin\nblock\n=end\nx", "=begin\nblock\n=end", LK_COMMENT},
    {"rust", "/// doc\n#[derive(Debug)]\nfn main<'a>() { let s = r#\"raw\"#; println!(\"{}\", 'c'); }", "/// doc", LK_DOC_COMMENT},
    {"rust", "#[derive(Debug)]\nstruct S;", "#[derive(Debug)]", LK_META},
    {"rust", "fn main<'a>() {}", "'a", LK_TYPE},
    {"rust", "let s = r#\"raw \"quoted\"\"#;", "r#\"raw \"quoted\"\"#", LK_STRING},
    {"rust", "println!(\"{}\", 'c');", "println!", LK_FUNCTION},
    {"rust", "println!(\"{}\", 'c');", "'c'", LK_STRING},
    {"rust", "x /* a /* b */ c */ y", "/* a /* b */ c */", LK_COMMENT},
    {"rust", "let x: u32 = 0xFF_u32;", "0xFF_u32", LK_NUMBER},
    {"sass", "$primary: #333\n.a\n  color: $primary // c\n", "$primary", LK_VARIABLE},
    {"sass", ".a\n  color: red\n", "color", LK_PROPERTY},
    {"scala", "object Main { def main(args: Array[String]): Unit = println(s\"hi $x\") }", "object", LK_KEYWORD},
    {"scala", "x /* a /* b */ c */ y", "/* a /* b */ c */", LK_COMMENT},
    {"scss", "$c: red;\n.a { &:hover { color: $c; } // c\n}", "$c", LK_VARIABLE},
    {"scss", ".a { color: $c; }", "color", LK_PROPERTY},
    {"solidity", "contract C { function f() public pure returns (uint256) { return 1; } }", "contract", LK_KEYWORD},
    {"solidity", "function f() public returns (uint256) {}", "uint256", LK_BUILTIN_TYPE},
    {"sql", "SELECT name FROM users WHERE id = 'it''s' -- c\n/* b */", "SELECT", LK_KEYWORD},
    {"sql", "select name from users", "select", LK_KEYWORD},
    {"sql", "WHERE id = 'it''s' -- c", "-- c", LK_COMMENT},
    {"sql", "WHERE id = 'x'", "'x'", LK_STRING},
    {"svelte", "<script>let n = 0;</script>\n{#if n > 0}<p on:click={inc}>{n}</p>{/if}", "#if", LK_KEYWORD},
    {"svelte", "<script>let n = 0;</script>", "let", LK_KEYWORD},
    {"svelte", "<p on:click={inc}>{n}</p>", "on:click", LK_ATTRIBUTE},
    {"swift", "func greet(_ name: String) -> String { return \"Hi \\(name)\" } /* a /* b */ c */", "func", LK_KEYWORD},
    {"swift", "return \"Hi \\(name)\"", "\\(", LK_ESCAPE},
    {"swift", "x /* a /* b */ c */ y", "/* a /* b */ c */", LK_COMMENT},
    {"hcl", "resource \"aws_s3_bucket\" \"b\" {\n  bucket = \"x-${var.env}\" # c\n}", "resource", LK_KEYWORD},
    {"hcl", "bucket = \"x-${var.env}\"", "${", LK_ESCAPE},
    {"hcl", "x = 1 # c", "# c", LK_COMMENT},
    {"toml", "# c\n[package]\nname = \"x\"\nversion = 1\nok = true\n", "# c", LK_COMMENT},
    {"toml", "[package]\nname = \"x\"\n", "name", LK_PROPERTY},
    {"toml", "[package]\n", "package", LK_TYPE},
    {"toml", "ok = true\n", "true", LK_CONSTANT},
    {"toml", "s = '''lit\nmulti'''\n", "'''lit\nmulti'''", LK_STRING},
    {"typescript", "interface A { x: number } const f = (a: A): string => `${a.x}`; // c", "interface", LK_KEYWORD},
    {"typescript", "interface A { x: number }", "number", LK_BUILTIN_TYPE},
    {"typescript", "interface A { x: number }", "A", LK_TYPE},
    {"tsrx", "const e = <Box>{value}</Box>;", "Box", LK_TAG},
    {"tsx", "const e = <Box size={2}>text</Box>;", "Box", LK_TAG},
    {"tsx", "const e = <Box size={2}>text</Box>;", "2", LK_NUMBER},
    {"vue", "<template><div :class=\"c\">{{ msg }}</div></template><script>export default {}</script>", "div", LK_TAG},
    {"vue", "<div>{{ msg }}</div>", "msg", LK_VARIABLE},
    {"vue", "<script>export default {}</script>", "export", LK_KEYWORD},
    {"wasm", "(module (func $f (param i32) (result i32) local.get 0)) ;; c\n(; a (; b ;) c ;)", "func", LK_KEYWORD},
    {"wasm", "(func $f (param i32))", "$f", LK_VARIABLE},
    {"wasm", "(func $f (param i32))", "i32", LK_BUILTIN_TYPE},
    {"wasm", "x (; a (; b ;) c ;) y", "(; a (; b ;) c ;)", LK_COMMENT},
    {"wasm", "x ;; c", ";; c", LK_COMMENT},
    {"wgsl", "@vertex fn main(@builtin(position) p: vec4f) -> vec4f { return p; }", "fn", LK_KEYWORD},
    {"wgsl", "@vertex fn main() {}", "@vertex", LK_META},
    {"xml", "<?xml version=\"1.0\"?>\n<root a=\"1\"><!-- c --><![CDATA[x]]></root>", "<?xml version=\"1.0\"?>", LK_META},
    {"xml", "<root a=\"1\"></root>", "root", LK_TAG},
    {"xml", "<root><!-- c --></root>", "<!-- c -->", LK_COMMENT},
    {"yaml", "# c\nkey: value\nlist:\n  - 1\n  - true\nanchor: &a x\ntext: |\n  block\n", "key", LK_PROPERTY},
    {"yaml", "# c\nkey: value\n", "# c", LK_COMMENT},
    {"yaml", "list:\n  - 1\n", "1", LK_NUMBER},
    {"yaml", "b: true\n", "true", LK_CONSTANT},
    {"yaml", "anchor: &a x\n", "&a", LK_VARIABLE},
    {"yaml", "text: |\n  block\n", "block", LK_STRING},
    {"zig", "const std = @import(\"std\");\npub fn main() void { const s = \\\\line\n; } // c", "pub", LK_KEYWORD},
    {"zig", "const std = @import(\"std\");", "@import", LK_FUNCTION},
    {"zig", "const s =\n    \\\\line one\n;", "\\\\line one", LK_STRING},
};

// The nested comment rows show why every byte is compared. In the Rust row the comment between x
// and y covers bytes 2 to 18, and the inner comment closes at byte 13. A lexer that ended the
// whole comment there would leave byte 14 without the comment kind, and the row would fail at that
// byte. A check of the first byte alone would let it pass.
TEST(lexer_languages, KindsCoverTheirNeedles) {
  // The same instance is reused from row to row, so a result must not depend on the language that
  // was highlighted before it.
  EmbeddedLexer& lexer = thread_lexer();
  for (const Row& row : kRows) {
    const std::string text = row.snippet;
    // A byte offset, like those in the spans. In the TOML row with the needle name, the line with
    // [package] takes bytes 0 to 9, so at is 10 and end becomes 14.
    const auto at = text.find(row.needle);
    // Without this check a misspelt needle would pass unseen. find returns npos, adding the
    // needle's size wraps end round to a small number, and the byte loop never runs; for a needle
    // of four bytes end would be 3. The failure is fatal, so the rows after it are not tried.
    ASSERT_NE(at, std::string::npos) << row.name << ": needle " << row.needle;
    const auto spans = lexer.highlight(text, row.name);
    // A defect comes with an empty span list, which would otherwise be reported as an unstyled
    // needle. Testing for it first gives the real cause. The message may dereference the defect
    // because gtest evaluates it only on failure.
    ASSERT_FALSE(lexer.last_defect()) << row.name << ": " << *lexer.last_defect();
    // One past the last byte of the needle. Line breaks count like other bytes, which matters for
    // needles that span lines, such as the Lua long comment and the Perl pod block.
    const std::size_t end = at + std::string_view(row.needle).size();
    // Each byte is looked up by itself, spaces and line breaks included. Two adjoining spans of
    // the right kind therefore pass just like a single one, but one uncovered byte in the middle
    // fails.
    for (std::size_t b = at; b < end; ++b) {
      // Set again for each byte, so that a byte in no span is compared as unstyled and not with
      // the kind of the byte before it.
      std::uint32_t kind = kUnstyled;
      // Spans are half open: one from 2 to 4 covers bytes 2 and 3. The search does not stop at a
      // match, so if two spans covered the byte, the later one in the list would decide.
      for (const auto& s : spans)
        if (s.start <= b && b < s.end) kind = static_cast<std::uint32_t>(s.style);
      if (kind == row.kind) continue;
      // Records the failure without ending the test, so one run can list mismatches from many
      // rows.
      ADD_FAILURE() << row.name << ": byte " << b << " of \"" << row.needle << "\" in \"" << row.snippet
                    << "\" is style " << static_cast<int>(kind) << ", expected " << row.kind;
      // Leaves the byte loop only: a needle that is wrong from end to end is reported once, and
      // the next row follows.
      break;
    }
  }
}

// Works in three steps: row names are resolved to ids, the ids are checked for gaps, and each name
// in the contract is highlighted with the joined snippets of its id. An unknown name is fatal in
// the first step, because the last step repeats the lookup without looking at its result.
TEST(lexer_languages, EveryLanguageButPlainGivesSpans) {
  const Contract& contract = highlight_contract();
  std::set<int> ids_with_rows;
  for (const Row& row : kRows) {
    // language_id reports through its return value whether the name was found and writes the id
    // here. Zero is also the id of plain text, so the id alone could not show that a lookup had
    // failed.
    std::uint8_t id = 0;
    ASSERT_TRUE(contract.language_id(row.name, id)) << row.name;
    ids_with_rows.insert(id);
  }
  // Zero is left out because plain text has no rows. The upper bound is written by hand, so a
  // language added with id 81 is not asked for here. Without rows it would still fail in the loop
  // below, since its sample would be empty and give no spans. The check is not fatal, so one run
  // lists all the missing ids.
  for (int id = 1; id <= 80; ++id) EXPECT_TRUE(ids_with_rows.count(id)) << "no rows for id " << id;

  EmbeddedLexer& lexer = thread_lexer();
  // Goes by name and not by id, so if two names share an id, both are highlighted, each with the
  // same sample.
  for (const auto& [name, id] : contract.languages) {
    std::string sample;
    // Rows are matched by id, so a name without rows of its own takes the snippets listed under
    // another name for the same id.
    for (const Row& row : kRows) {
      std::uint8_t row_id = 0;
      // The result can be dropped, as the first loop has already asserted that each row's name is
      // known.
      contract.language_id(row.name, row_id);
      // The newline ends a line comment that a snippet leaves open, so the next snippet starts on
      // a fresh line. The last wasm row ends in such a comment and would otherwise swallow the
      // beginning of whatever came after it. An unclosed block may still run on into later
      // snippets, which does no harm here, as only the presence of spans is tested.
      if (row_id == id) sample += std::string(row.snippet) + "\n";
    }
    // The table has no row for plain text, so its sample is set here. It holds what other
    // languages would style, namely a keyword, a string and a comment, so an empty result means
    // that the text was left alone and not that there was nothing to find.
    if (id == 0) sample = "fn main() { return \"x\"; } // text";
    const auto spans = lexer.highlight(sample, name);
    // Tests both directions in one comparison: for id 0 the list has to be empty, and for any
    // other id it must hold at least one span. Which kinds the spans have is left to the first
    // test.
    EXPECT_EQ(spans.empty(), id == 0) << name;
  }
}

}  // namespace
}  // namespace highlight
