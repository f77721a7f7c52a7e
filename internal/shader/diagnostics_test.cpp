// Invalid WGSL, each with the one diagnostic (line, column, message) it
// must give: lexical, syntax, resolution, type, layout and subset errors.
#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "shader/shader_test_helpers.h"
#include "shader/translate.h"

namespace shader {
namespace {

// Feeds WGSL programs to parse_and_check and compares the diagnostic that comes back with the
// expected one. A table of invalid programs drives a parameterized test that runs once per row;
// separate tests cover programs that must be accepted, and generated texts or a small arena that
// strain the translator's limits. Each call gets a fresh Arena, so no state passes from one
// program to the next, and ok() decides whether the diagnostic means anything before its fields
// are compared. The last test leaves the translator out and drives Diagnostic directly, to pin how
// notes are kept, dropped and cut.
struct Invalid {
  // Becomes the last part of the gtest name, so it must be unique in the table and made of
  // letters, digits or underscores. A space or hyphen here would be refused when the suite is
  // registered, not when the row runs.
  const char* name;
  // A C string, so the program ends at the first NUL and a row cannot contain one. Rows using PAD
  // depend on its exact length: its 12 statements of 7 bytes take 84 columns, so after the 9 bytes
  // of "fn b() { " the next statement starts at column 94 and the '$' in "let y = 1 $ 2" is at
  // 104. Changing PAD moves the expected column in those rows.
  const char* wgsl;
  std::uint32_t line;
  // Which token is marked depends on the step that failed. In "const x: i32 = 2147483647 + 1" the
  // sum is still an abstract integer and succeeds; the conversion to i32 fails, so the column is
  // 16, where the initializer starts. In "const x = 2147483647i + 1" the addition itself overflows
  // i32, so the column is 23, the '+'. At the end of the input it is one past the last byte: 12
  // for the 11 bytes of "const x = 1".
  std::uint32_t column;
  // The whole message, not a fragment of it. Types appear in their full spelling even where the
  // program uses a short one (vec3f is reported as 'vec3<f32>'), and a number loses its suffix
  // (1e39f is reported as 1e39). Text longer than Diagnostic::kCapacity could never match, because
  // the real message is cut there.
  const char* message;
};

// Statements that put what follows them past the tokens the parser lexes
// ahead, so that a body is passed over without being lexed.
#define PAD                                                                    \
  "_ = 1; _ = 1; _ = 1; _ = 1; _ = 1; _ = 1; _ = 1; _ = 1; _ = 1; _ = 1; _ = " \
  "1; _ = 1; "

// A row with two faults pins which one wins, so a second fault added by accident changes what the
// row tests. In GrammarErrorLaterInTheSameBodyOutranksATypeError the bad initializer is at column
// 23, yet the expected column is 36, the missing expression. DeepNesting pins where the depth
// limit bites: 17 bytes come before the first parenthesis, so column 81 is the 64th one.
// Parentheses alone would pass a limit of 64 only at the 65th, column 82. Row order has no effect
// on the results.
constexpr Invalid kInvalid[] = {
    // Lexical.
    {"InvalidCharacter", "fn main() { let x = 1 $ 2; }", 1, 23,
     "invalid character '$'"},
    {"UnterminatedComment", "/* open\n fn main() {}", 1, 1,
     "unterminated block comment"},
    // Tokens are read as the parser goes, but an error in them outranks a
    // grammar error before it, and one at the end of a valid program still
    // counts.
    {"InvalidCharacterAfterASyntaxError", "fn main( { }\nconst x = 1 $;", 2, 13,
     "invalid character '$'"},
    {"CommentOpenAfterASyntaxError", "fn main( { }\nconst x = 1;\n/* open", 3,
     1, "unterminated block comment"},
    {"InvalidCharacterAfterTheLastDeclaration", "fn main() {}\n#", 2, 1,
     "invalid character '#'"},
    // Bodies are parsed when they are checked, but a grammar error in any of
    // them outranks an error of the checker, wherever the two are.
    {"GrammarErrorInALaterBodyOutranksATypeError",
     "fn a() { let x: i32 = 1.5; }\nfn b() { let y = ; }", 2, 18,
     "expected expression, found ';'"},
    {"GrammarErrorLaterInTheSameBodyOutranksATypeError",
     "fn a() { let x: i32 = 1.5; let y = ; }", 1, 36,
     "expected expression, found ';'"},
    {"GrammarErrorInABodyOutranksAModuleScopeError",
     "const c: i32 = 1.5;\nfn f() { let x = ; }", 2, 18,
     "expected expression, found ';'"},
    {"GrammarErrorInAnEarlierBodyOutranksAModuleScopeGrammarError",
     "fn a() { let x = 1 }\nconst c = ;", 1, 20, "expected ';', found '}'"},
    // Bodies passed over are lexed when parsed: their errors in the tokens
    // still outrank the rest, and their lines still count.
    {"LexErrorInALaterBodyOutranksAGrammarError",
     "fn a() { let x = ; }\nfn b() { " PAD "let y = 1 $ 2; }", 2, 104,
     "invalid character '$'"},
    {"LexErrorInABodyOutranksATypeError",
     "fn a() { let x: i32 = 1.5; }\nfn b() { " PAD "let y = 0x; }", 2, 102,
     "invalid hexadecimal literal"},
    {"LexErrorInABodyOutranksAModuleScopeGrammarError",
     "fn a() { " PAD "let y = 1 $ 2; }\nconst c = ;", 1, 104,
     "invalid character '$'"},
    {"BracesInCommentsOfABodyPassedOver",
     "fn a() { " PAD "/* } { */ // }\n}\nconst c = ;", 3, 11,
     "expected expression, found ';'"},
    {"LineBreaksOfABodyPassedOver",
     "fn a() { " PAD
     "\r\n let x = 1;\xe2\x80\xa8 /* \xc2\x85 */ }\v\fconst c = ;",
     6, 11, "expected expression, found ';'"},
    {"BodyNeverClosed", "fn a() { if (true) { }\nconst c = 1;", 2, 13,
     "expected '}', found end of input"},
    {"LeadingZero", "const x = 012;", 1, 11,
     "leading zeros are not allowed: '012'"},
    {"I32LiteralTooLarge", "const x = 2147483648i;", 1, 11,
     "value 2147483648 cannot be represented as 'i32'"},
    {"U32LiteralTooLarge", "const x = 4294967296u;", 1, 11,
     "value 4294967296 cannot be represented as 'u32'"},
    {"AbstractIntTooLarge", "const x = 9223372036854775808;", 1, 11,
     "value 9223372036854775808 cannot be represented as 'abstract-int'"},
    {"F32LiteralOverflow", "const x = 1e39f;", 1, 11,
     "value 1e39 cannot be represented as 'f32'"},
    {"F16Literal", "const x = 1.0h;", 1, 11, "not supported: f16"},
    {"DoubleUnderscore", "const __x = 1;", 1, 7,
     "identifiers must not start with '__': '__x'"},
    {"InvalidUtf8", "const x\xff = 1;", 1, 8, "invalid UTF-8"},
    // Each of UTF-8's rules, just past its edge.
    {"Utf8Surrogate", "const x\xed\xa0\x80 = 1;", 1, 8, "invalid UTF-8"},
    {"Utf8Overlong", "const x\xc1\xbf = 1;", 1, 8, "invalid UTF-8"},
    {"Utf8AboveTheLastCodePoint", "const x\xf4\x90\x80\x80 = 1;", 1, 8,
     "invalid UTF-8"},
    {"Utf8CutShort", "const x\xe2\x82 = 1;", 1, 8, "invalid UTF-8"},
    // Syntax.
    {"MissingSemicolon", "fn f() {\n  let x = 1\n  let y = 2;\n}", 3, 3,
     "expected ';', found 'let'"},
    {"MissingSemicolonAtEnd", "const x = 1", 1, 12,
     "expected ';', found end of input"},
    {"MissingBrace", "fn f() {\n  let x = 1;\n", 3, 1,
     "expected '}', found end of input"},
    {"ExpectedExpression", "fn f() { let x = ; }", 1, 18,
     "expected expression, found ';'"},
    {"ExpectedIdentifier", "fn f() { let if = 1; }", 1, 14,
     "expected identifier, found 'if'"},
    {"MixedOperators", "fn f() { let x = 1 & 2 | 3; }", 1, 24,
     "mixing '&' and '|' requires parentheses"},
    {"MixedShortCircuit", "fn f() -> bool { return true && false || true; }", 1,
     39, "mixing '&&' and '||' requires parentheses"},
    {"ChainedComparison", "fn f() -> bool { return 1 < 2 < 3; }", 1, 31,
     "comparisons cannot be chained; use parentheses"},
    // A shift's operands are unary expressions, and a bitwise chain takes
    // no comparison: both need parentheses, reported at the second operator.
    {"ShiftThenAdditive", "fn f() -> u32 { return 1u << 2u + 1u; }", 1, 33,
     "mixing '<<' and '+' requires parentheses"},
    {"ShiftThenSubtractive", "fn f() -> u32 { return 8u >> 1u - 1u; }", 1, 33,
     "mixing '>>' and '-' requires parentheses"},
    {"BitwiseThenRelational",
     "fn f() -> bool { return true & false == false; }", 1, 38,
     "mixing '&' and '==' requires parentheses"},
    {"BitwiseOrThenRelational",
     "fn f() -> bool { return true | false != true; }", 1, 38,
     "mixing '|' and '!=' requires parentheses"},
    // Lines inside block comments count, nested ones and CR LF too.
    {"LineAfterBlockComment",
     "/* one\n"
     "   two\n"
     "*/ fn f() { let x = foo; }",
     3, 21, "unknown identifier 'foo'"},
    {"LineAfterNestedBlockComment",
     "/* outer /* inner\n"
     " */ still outer\n"
     " */\n"
     "fn f() { let x = foo; }",
     4, 18, "unknown identifier 'foo'"},
    {"CrLfInBlockComment",
     "fn f() {\n"
     "  let a = 1; /* a\r\n"
     " b */ let x = foo;\n"
     "}",
     3, 15, "unknown identifier 'foo'"},
    // arrayLength counts runtime-sized arrays only.
    {"ArrayLengthOfFixedArray",
     "@group(0) @binding(0) var<storage, read_write> b: array<u32, 4>;\n"
     "fn f() -> u32 { return arrayLength(&b); }",
     2, 36,
     "'arrayLength' needs a pointer to a runtime-sized array in storage, as "
     "in '&buffer.data'"},
    {"ArrayLengthOfFixedMember",
     "struct S { n: u32, data: array<u32, 4> }\n"
     "@group(0) @binding(0) var<storage, read_write> s: S;\n"
     "fn f() -> u32 { return arrayLength(&s.data); }",
     3, 36,
     "'arrayLength' needs a pointer to a runtime-sized array in storage, as "
     "in '&buffer.data'"},
    {"DeepNesting",
     "fn f() { let x = (((((((((((((((((((((((((((((((((((((((((((((((((((((("
     "(((((((((((((((((1))))))))))))))))))))))))))))))))))))))))))))))))))))"
     ")))))))))))))))))); }",
     1, 81,
     "nesting too deep: at most 64 levels of blocks, parentheses and prefix "
     "operators"},
    // Names.
    {"UnknownIdentifier", "fn f() { let x = foo; }", 1, 18,
     "unknown identifier 'foo'"},
    {"UnknownFunction", "fn f() { let x = foo(1); }", 1, 18,
     "unknown identifier 'foo'"},
    {"UnknownType", "var<private> x: Foo;", 1, 17, "unknown type 'Foo'"},
    // Reserved words, in each place a name is declared, and where one is
    // used; then the '__' prefix, which the lexer refuses anywhere.
    {"ReservedModuleVar", "var<private> self: i32;", 1, 14,
     "reserved word 'self' cannot be used as a name"},
    {"ReservedModuleConst", "const NULL = 1;", 1, 7,
     "reserved word 'NULL' cannot be used as a name"},
    {"ReservedOverride", "override target: u32;", 1, 10,
     "reserved word 'target' cannot be used as a name"},
    {"ReservedModuleLet", "let yield = 1;", 1, 5,
     "reserved word 'yield' cannot be used as a name"},
    {"ReservedAlias", "alias type = u32;", 1, 7,
     "reserved word 'type' cannot be used as a name"},
    {"ReservedStruct", "struct class { a: f32 }", 1, 8,
     "reserved word 'class' cannot be used as a name"},
    {"ReservedMember", "struct S { a: f32,\n  shared: u32 }", 2, 3,
     "reserved word 'shared' cannot be used as a name"},
    {"ReservedFunction", "fn asm() {}", 1, 4,
     "reserved word 'asm' cannot be used as a name"},
    {"ReservedParameter", "fn f(a: i32, Self: i32) {}", 1, 14,
     "reserved word 'Self' cannot be used as a name"},
    {"ReservedLocalVar", "fn f() {\n  var mod = 1;\n}", 2, 7,
     "reserved word 'mod' cannot be used as a name"},
    {"ReservedLocalLet", "fn f() { let this = 1; }", 1, 14,
     "reserved word 'this' cannot be used as a name"},
    {"ReservedLocalConst", "fn f() { const static = 2u; }", 1, 16,
     "reserved word 'static' cannot be used as a name"},
    {"ReservedForLoopVariable", "fn f() { for (var do = 0; do < 4; do++) {} }",
     1, 19, "reserved word 'do' cannot be used as a name"},
    {"ReservedEntryPointParameter",
     "@compute @workgroup_size(1)\nfn main(@builtin(local_invocation_index) "
     "smooth: u32) {}",
     2, 42, "reserved word 'smooth' cannot be used as a name"},
    {"ReservedInExpression", "fn f() -> i32 { return null; }", 1, 24,
     "reserved word 'null' cannot be used as a name"},
    {"ReservedAsType", "var<private> x: unorm;", 1, 17,
     "reserved word 'unorm' cannot be used as a name"},
    {"ReservedAsTemplateArgument", "var<private> x: array<f32, std>;", 1, 28,
     "reserved word 'std' cannot be used as a name"},
    {"ReservedMemberAccess",
     "struct S { a: f32 }\nfn f(s: S) -> f32 { return s.ref; }", 2, 30,
     "reserved word 'ref' cannot be used as a name"},
    {"DoubleUnderscoreModuleVar", "var<private> __v: i32;", 1, 14,
     "identifiers must not start with '__': '__v'"},
    {"DoubleUnderscoreOverride", "override __o: u32;", 1, 10,
     "identifiers must not start with '__': '__o'"},
    {"DoubleUnderscoreAlias", "alias __T = u32;", 1, 7,
     "identifiers must not start with '__': '__T'"},
    {"DoubleUnderscoreStruct", "struct __S { a: f32 }", 1, 8,
     "identifiers must not start with '__': '__S'"},
    {"DoubleUnderscoreMember", "struct S { __a: f32 }", 1, 12,
     "identifiers must not start with '__': '__a'"},
    {"DoubleUnderscoreFunction", "fn __f() {}", 1, 4,
     "identifiers must not start with '__': '__f'"},
    {"DoubleUnderscoreParameter", "fn f(__p: i32) {}", 1, 6,
     "identifiers must not start with '__': '__p'"},
    {"DoubleUnderscoreLocalLet", "fn f() { let __l = 1; }", 1, 14,
     "identifiers must not start with '__': '__l'"},
    {"DoubleUnderscoreLocalVar", "fn f() { var __ = 1; }", 1, 14,
     "identifiers must not start with '__': '__'"},
    {"RedeclarationGlobal", "const x = 1;\nconst x = 2;", 2, 7,
     "redeclaration of 'x'"},
    {"RedeclarationLocal", "fn f() {\n  let a = 1;\n  var a = 2;\n}", 3, 7,
     "redeclaration of 'a'"},
    {"RedeclarationParam", "fn f(a: i32) { let a = 1; }", 1, 20,
     "redeclaration of 'a'"},
    {"CyclicConst", "const a = b;\nconst b = a;", 2, 11,
     "cyclic dependency: 'a' refers to itself"},
    {"TypeAsValue", "fn f() { let x = f32; }", 1, 18,
     "'f32' is a type, not a value"},
    {"ModuleLet", "let x = 1;", 1, 5,
     "'let' declarations are not allowed at module scope; use 'const'"},
    // Types.
    {"AddMismatch",
     "fn f() {\n  let a = 1i;\n  let b = 2.0f;\n  let c = a + b;\n}", 4, 13,
     "type mismatch: cannot add 'i32' and 'f32'"},
    {"CompareMismatch", "fn f() -> bool { return 1u < 2i; }", 1, 28,
     "type mismatch: cannot compare 'u32' and 'i32'"},
    {"ShiftNeedsU32", "fn f(a: i32, b: i32) -> i32 { return a << b; }", 1, 40,
     "type mismatch: cannot shift 'i32' and 'i32'"},
    {"NegateUnsigned", "fn f(a: u32) -> u32 { return -a; }", 1, 30,
     "type mismatch: cannot negate 'u32'"},
    {"AssignMismatch", "fn f() { var a = 1u; a = 2.5; }", 1, 26,
     "type mismatch: expected 'u32', found 'abstract-float'"},
    {"LetAssign", "fn f() { let a = 1; a = 2; }", 1, 23,
     "cannot assign to 'a': only variables can be assigned"},
    {"ReadOnlyStorage",
     "@group(0) @binding(0) var<storage> b: array<u32>;\n"
     "@compute @workgroup_size(1) fn main() { b[0] = 1u; }",
     2, 46, "cannot assign to read-only memory"},
    {"ConditionNotBool", "fn f() { if (1) {} }", 1, 13,
     "condition must be bool, found 'i32'"},
    {"VectorComponentCount", "fn f() { let v = vec3f(1.0, 2.0); }", 1, 18,
     "'vec3<f32>' needs 3 components, found 2"},
    {"SwizzleOutOfRange", "fn f() { let v = vec2f(); let x = v.xz; }", 1, 37,
     "swizzle 'xz' is out of range for 'vec2<f32>'"},
    {"SwizzleMixedSets", "fn f() { let v = vec4f(); let x = v.xg; }", 1, 37,
     "invalid swizzle 'xg'"},
    {"NoMember", "struct S { a: f32 }\nfn f() { let s = S(); let x = s.b; }", 2,
     33, "structure 'S' has no member 'b'"},
    {"BuiltinArgumentMismatch", "fn f() { let x = sqrt(1i); }", 1, 18,
     "no matching overload for 'sqrt(i32)'"},
    {"BuiltinArity", "fn f() { let x = min(1.0); }", 1, 18,
     "'min' expects 2 arguments, found 1"},
    {"UserCallArity", "fn g(a: i32) {}\nfn f() { g(1, 2); }", 2, 10,
     "function 'g' expects 1 argument, found 2"},
    {"ResultUnused", "fn f() { abs(1.0); }", 1, 10,
     "the result of 'abs' must be used"},
    {"AtomicLoadDirect",
     "var<workgroup> a: atomic<u32>;\n"
     "@compute @workgroup_size(1) fn main() { let x = a; }",
     2, 49, "atomics cannot be read directly; use atomicLoad"},
    // Constants.
    {"ConstIndexOutOfBounds",
     "fn f() { let a = array(1, 2, 3); let b = a[3]; }", 1, 44,
     "index 3 is out of bounds for 'array<i32, 3>'"},
    {"ConstOverflow", "const x: i32 = 2147483647 + 1;", 1, 16,
     "value 2147483648 cannot be represented as 'i32'"},
    {"ConstI32Overflow", "const x = 2147483647i + 1;", 1, 23,
     "value 2147483648 cannot be represented as 'i32'"},
    {"ConstDivisionByZero", "const x = 1 / 0;", 1, 13,
     "integer division by zero in a constant"},
    {"ShiftTooFar", "const x = 1u << 32u;", 1, 14,
     "shift count must be less than 32"},
    {"ConstAssertFails", "const_assert 1 > 2;", 1, 1, "const assertion failed"},
    {"NotConst",
     "@group(0) @binding(0) var<storage> b: array<u32>;\n"
     "fn f() { const x = b[0]; }",
     2, 21, "'const' initializer must be a const-expression"},
    {"UnfoldedBuiltinInConst", "const x = sqrt(2.0);", 1, 11,
     "not supported: sqrt in a const-expression"},
    // Statements.
    {"MissingReturn", "fn f(x: i32) -> i32 {\n  if (x > 0) { return 1; }\n}", 1,
     4, "function 'f' must return a value on every path"},
    {"NoDefault", "fn f(x: i32) { switch (x) { case 1: {} } }", 1, 16,
     "switch statement must have a 'default' selector"},
    {"DuplicateCase",
     "fn f(x: i32) { switch (x) { case 1, 2: {} case 2: {} default: {} } }", 1,
     48, "duplicate case selector 2"},
    {"BreakOutside", "fn f() { break; }", 1, 10,
     "'break' must be inside a loop or switch"},
    {"ContinueInContinuing", "fn f() { loop { continuing { continue; } } }", 1,
     30, "'continue' is not allowed in a continuing block"},
    {"BreakInContinuing", "fn f() { loop { continuing { break; } } }", 1, 30,
     "'break' is not allowed in a continuing block; use 'break if'"},
    {"BreakIfNotLast",
     "fn f() { loop { continuing { break if true; let x = 1; } } }", 1, 30,
     "'break if' must be the last statement of a continuing block"},
    {"ReturnInContinuing", "fn f() { loop { continuing { return; } } }", 1, 30,
     "'return' is not allowed in a continuing block"},
    {"Recursion", "fn f() { f(); }", 1, 4,
     "recursion is not allowed: 'f' calls itself"},
    {"MutualRecursion", "fn a() { b(); }\nfn b() { a(); }", 1, 4,
     "recursion is not allowed: 'a' is called again from 'b'"},
    {"CallEntryPoint",
     "@compute @workgroup_size(1) fn main() {}\nfn f() { main(); }", 2, 10,
     "entry point 'main' cannot be called"},
    // Resources and layout.
    {"ResourceWithoutBinding", "var<storage> b: array<u32>;", 1, 14,
     "resource variable 'b' needs @group and @binding"},
    {"UniformArrayStride",
     "struct S { a: array<f32, 4> }\n"
     "@group(0) @binding(0) var<uniform> u: S;",
     1, 12,
     "uniform buffers need array strides that are a multiple of 16; "
     "'array<f32, 4>' has stride 4"},
    {"UniformStructSpacing",
     "struct In { a: f32 }\nstruct S { i: In, b: f32 }\n"
     "@group(0) @binding(0) var<uniform> u: S;",
     2, 19,
     "uniform buffers need member 'b' to start at least a multiple of 16 "
     "bytes after the structure before it"},
    {"RuntimeArrayNotLast", "struct S { a: array<u32>, b: u32 }", 1, 15,
     "type 'array<u32>' cannot be a member here: a runtime-sized array must "
     "be the last member"},
    {"BoolInStorage", "@group(0) @binding(0) var<storage> b: bool;", 1, 36,
     "type 'bool' cannot be used in the 'storage' address space"},
    {"AtomicInReadStorage",
     "@group(0) @binding(0) var<storage> b: atomic<u32>;", 1, 36,
     "atomics in storage buffers need 'read_write' access"},
    {"BindingCollision",
     "@group(0) @binding(0) var<storage> a: array<u32>;\n"
     "@group(0) @binding(0) var<storage> b: array<u32>;\n"
     "@compute @workgroup_size(1) fn main() { let x = a[0] + b[0]; }",
     2, 36, "'b' and 'a' use the same @group and @binding in one entry point"},
    {"WorkgroupSizeMissing", "@compute fn main() {}", 1, 13,
     "a compute entry point needs @workgroup_size with one to three values"},
    {"WorkgroupSizeZero", "@compute @workgroup_size(0) fn main() {}", 1, 26,
     "@workgroup_size values must be at least 1"},
    {"BuiltinWrongType",
     "@compute @workgroup_size(1) fn main(@builtin(global_invocation_id) id: "
     "u32) {}",
     1, 72, "@builtin(global_invocation_id) must be 'vec3<u32>', found 'u32'"},
    // Built-in inputs as structure members: each at most once per entry
    // point, every member of an input structure one.
    {"BuiltinTwiceInParameters",
     "@compute @workgroup_size(1)\nfn main(@builtin(workgroup_id) a: vec3u, "
     "@builtin(workgroup_id) b: vec3u) {}",
     2, 43, "@builtin(workgroup_id) is already an input of entry point 'main'"},
    {"BuiltinInAMemberAndAParameter",
     "struct In { @builtin(local_invocation_index) i: u32 }\n@compute "
     "@workgroup_size(1)\nfn main(@builtin(local_invocation_index) li: u32, v: "
     "In) {}",
     1, 46,
     "@builtin(local_invocation_index) is already an input of entry point "
     "'main'"},
    {"BuiltinInAParameterAfterAMember",
     "struct In { @builtin(global_invocation_id) g: vec3u }\n@compute "
     "@workgroup_size(1)\nfn main(v: In, @builtin(global_invocation_id) g: "
     "vec3u) {}",
     3, 17,
     "@builtin(global_invocation_id) is already an input of entry point "
     "'main'"},
    {"BuiltinTwiceInOneStructure",
     "struct In {\n  @builtin(workgroup_id) a: vec3u,\n  "
     "@builtin(workgroup_id) b: vec3u,\n}\n@compute @workgroup_size(1) fn "
     "main(v: In) {}",
     3, 26, "@builtin(workgroup_id) is already an input of entry point 'main'"},
    {"BuiltinInTwoStructures",
     "struct A { @builtin(num_workgroups) n: vec3u }\nstruct B { "
     "@builtin(num_workgroups) m: vec3u }\n@compute @workgroup_size(1) fn "
     "main(a: A, b: B) {}",
     2, 37,
     "@builtin(num_workgroups) is already an input of entry point 'main'"},
    {"MemberWithoutBuiltin",
     "struct In { @builtin(workgroup_id) w: vec3u, extra: u32 }\n@compute "
     "@workgroup_size(1) fn main(v: In) {}",
     1, 46,
     "member 'extra' of 'In' needs a @builtin attribute to be an input of "
     "entry point 'main'"},
    {"ParameterWithoutBuiltin",
     "@compute @workgroup_size(1) fn main(x: u32) {}", 1, 37,
     "entry point parameter 'x' needs a @builtin attribute"},
    {"MemberBuiltinWrongType",
     "struct In { @builtin(local_invocation_id) l: vec3i }", 1, 46,
     "@builtin(local_invocation_id) must be 'vec3<u32>', found 'vec3<i32>'"},
    {"MemberBuiltinOnANonEntryParameterIsAValue",
     "struct In { @builtin(workgroup_id) w: vec3u }\nfn f(v: In) -> u32 { "
     "return v.w.x; }\nfn g() -> i32 { return f(In(vec3u())); }",
     3, 24, "type mismatch: expected 'i32', found 'u32'"},
    {"BuiltinTwiceOnOneParameter",
     "@compute @workgroup_size(1)\nfn main(@builtin(workgroup_id) "
     "@builtin(workgroup_id) w: vec3u) {}",
     2, 33, "duplicate attribute '@builtin'"},
    // Outside the subset.
    {"Matrices", "var<private> m: mat4x4<f32>;", 1, 17,
     "not supported: matrices (mat4x4)"},
    {"EnableF16", "enable f16;", 1, 1, "not supported: f16"},
    {"Samplers", "@group(0) @binding(0) var s: sampler;", 1, 30,
     "not supported: sampler"},
    {"FragmentShaders", "@fragment fn main() {}", 1, 2,
     "not supported: fragment shaders"},
    {"AlignAttribute", "struct S { @align(16) a: f32 }", 1, 13,
     "not supported: @align on structure members"},
    {"TextureSample", "fn f() { let x = textureSample(); }", 1, 18,
     "not supported: built-in function textureSample"},
    {"SubgroupBuiltinValue",
     "@compute @workgroup_size(1) fn main(@builtin(subgroup_size) s: u32) {}",
     1, 46, "not supported: @builtin(subgroup_size)"},
    {"PointerLet", "fn f() { var a = 1; let p = &a; }", 1, 25,
     "not supported: let declarations of pointer type"},
    {"OverrideSizedArray", "override n = 4u;\nvar<workgroup> a: array<f32, n>;",
     2, 30, "not supported: arrays sized by an override"},
    {"StorageTextureRead",
     "@group(0) @binding(0) var t: texture_storage_2d<r32float, read>;", 1, 59,
     "not supported: storage textures with read access"},
    // Valid WGSL outside the subset, each as 'not supported: WHAT' at the
    // construct; and invalid WGSL beside it, which says what is wrong.
    {"F16Type", "var<private> h: f16;", 1, 17, "not supported: f16"},
    {"F16Vector", "var<private> h: vec3h;", 1, 17, "not supported: f16"},
    {"Texture3d", "@group(0) @binding(0) var t: texture_3d<f32>;", 1, 30,
     "not supported: texture_3d"},
    {"DepthTexture", "@group(0) @binding(0) var t: texture_depth_2d;", 1, 30,
     "not supported: texture_depth_2d"},
    {"SampledTextureOfI32", "@group(0) @binding(0) var t: texture_2d<i32>;", 1,
     41, "not supported: texture_2d<i32>"},
    {"TexelFormatOutsideTheSubset",
     "@group(0) @binding(0) var t: texture_storage_2d<rgba8snorm, write>;", 1,
     49, "not supported: texel format rgba8snorm"},
    {"StorageTextureReadWrite",
     "@group(0) @binding(0) var t: texture_storage_2d<r32uint, read_write>;", 1,
     58, "not supported: storage textures with read_write access"},
    {"SizeAttribute", "struct S { a: f32, @size(16) b: f32 }", 1, 21,
     "not supported: @size on structure members"},
    {"LocationOnAParameter",
     "@compute @workgroup_size(1) fn main(@location(0) x: f32) {}", 1, 38,
     "not supported: @location (vertex and fragment shader inputs and "
     "outputs)"},
    {"InterpolateOnAMember", "struct S { @interpolate(flat) a: f32 }", 1, 13,
     "not supported: @interpolate (vertex and fragment shader inputs and "
     "outputs)"},
    {"VertexShaders", "@vertex fn main() {}", 1, 2,
     "not supported: vertex shaders"},
    {"Discard", "fn f() { discard; }", 1, 10,
     "not supported: discard (fragment shaders only)"},
    {"PointerParameterInStorage",
     "@group(0) @binding(0) var<storage, read_write> b: array<u32>;\nfn f(p: "
     "ptr<storage, array<u32>, read_write>) {}",
     2, 9, "not supported: pointer parameters in the storage address space"},
    {"PointerParameterInWorkgroup", "fn f(p: ptr<workgroup, u32>) {}", 1, 9,
     "not supported: pointer parameters in the workgroup address space"},
    {"TextureParameter", "fn f(t: texture_2d<f32>) {}", 1, 9,
     "not supported: parameters of type texture_2d<f32>"},
    {"SubgroupFunction", "fn f() -> f32 { return subgroupAdd(1.0); }", 1, 24,
     "not supported: built-in function subgroupAdd"},
    {"PackingFunction", "fn f() -> u32 { return pack4x8snorm(vec4f()); }", 1,
     24, "not supported: built-in function pack4x8snorm"},
    {"DerivativeFunction", "fn f() -> f32 { return dpdx(1.0); }", 1, 24,
     "not supported: built-in function dpdx"},
    {"FrexpFunction", "fn f() { let r = frexp(1.5); }", 1, 18,
     "not supported: built-in function frexp"},
    {"EnableSubgroups", "enable subgroups;", 1, 1,
     "not supported: enable subgroups"},
    {"EnableF16AfterAnother", "enable f16, subgroups;", 1, 1,
     "not supported: f16"},
    {"RequiresPointerCompositeAccess", "requires pointer_composite_access;", 1,
     1, "not supported: requires pointer_composite_access"},
    {"UnknownTextureType", "@group(0) @binding(0) var t: texture_4d<f32>;", 1,
     30, "unknown type 'texture_4d'"},
    {"UnknownTexelFormat",
     "@group(0) @binding(0) var t: texture_storage_2d<rgba9unorm, write>;", 1,
     49, "unknown texel format 'rgba9unorm'"},
    {"UnknownStorageTextureAccess",
     "@group(0) @binding(0) var t: texture_storage_2d<r32float, sometimes>;", 1,
     59, "unknown access mode 'sometimes'"},
    {"UnknownExtension", "enable f64;", 1, 1, "unknown extension 'f64'"},
    {"UnknownLanguageExtension", "requires everything;", 1, 1,
     "unknown language extension 'everything'"},
    {"UnknownDiagnosticSeverity", "diagnostic(loud, derivative_uniformity);", 1,
     1, "unknown diagnostic severity 'loud'; use error, warning, info or off"},
    {"UnknownDiagnosticSeverityOnAFunction",
     "@diagnostic(loud, derivative_uniformity) fn f() {}", 1, 13,
     "unknown diagnostic severity 'loud'; use error, warning, info or off"},
};

// Holds no state of its own; it only ties the test body to the table. TEST_P by itself runs
// nothing, and the rows arrive through the instantiation below.
class Diagnoses : public ::testing::TestWithParam<Invalid> {};

// Runs the parse and check steps on one row and compares three things: message, line and column.
// Notes attached to the diagnostic are not looked at, so a row passes whether or not its error
// carries any.
TEST_P(Diagnoses, TheFirstErrorWithItsPosition) {
  const Invalid& c = GetParam();
  // Declared before the result so that it is destroyed after it; whatever the result refers to in
  // the arena lasts until the comparisons are done.
  Arena arena;
  const CheckResult r = parse_and_check(c.wgsl, arena);
  // Stops here if the program was accepted, since there is then no error to compare and three more
  // failures would only hide the real one. The program text is printed because the test name alone
  // doesn't show it.
  ASSERT_FALSE(r.ok()) << c.wgsl;
  // Wrapping the expected text in a string_view makes this a comparison of contents with both
  // sides printed as text on failure. The message needs no extra output for that reason, while the
  // bare numbers below do.
  EXPECT_EQ(r.diagnostic.message(), std::string_view(c.message));
  // An EXPECT, so a wrong line doesn't keep the column from being checked as well. The description
  // is built only when the comparison fails.
  EXPECT_EQ(r.diagnostic.line(), c.line)
      << test_helpers::describe(r.diagnostic);
  EXPECT_EQ(r.diagnostic.column(), c.column)
      << test_helpers::describe(r.diagnostic);
}

// Registers one test per row, named in the form
// Cases/Diagnoses.TheFirstErrorWithItsPosition/InvalidCharacter, so a single row can be picked
// with a gtest filter. ValuesIn copies the rows, which is fine because their pointers refer to
// string literals that live as long as the program. A new row needs no other change than its entry
// in the table.
INSTANTIATE_TEST_SUITE_P(Cases, Diagnoses, ::testing::ValuesIn(kInvalid),
                         [](const ::testing::TestParamInfo<Invalid>& info) {
                           // Without this function gtest would name the tests by index, and
                           // inserting a row would rename those after it.
                           return std::string(info.param.name);
                         });

// Constructs the subset accepts although they change nothing here: the
// diagnostic filters (they tune derivative and subgroup uniformity, which
// a compute shader of the subset never needs).
TEST(AcceptedAtTheSubsetsEdge, DiagnosticFiltersAreReadAndIgnored) {
  // The four severities off, warning, info and error each appear once, two as directives at the
  // top of a module and two as attributes on a function. The last program also has a rule name
  // with a dot in it, which must be read without being known, and a second attribute after the
  // filter. A severity outside the four is still an error, as the 'loud' rows of the table show.
  constexpr const char* kPrograms[] = {
      "diagnostic(off, derivative_uniformity);\nfn f() {}",
      "diagnostic(warning, subgroup_uniformity);\nfn f() {}",
      "@diagnostic(info, derivative_uniformity) fn f() {}",
      "@diagnostic(error, my.rule) @must_use fn f() -> i32 { return 1; }",
  };
  // The programs share one test, so each failure prints its own text to tell them apart, and
  // EXPECT lets the remaining ones run after a failure.
  for (const char* text : kPrograms) {
    Arena arena;
    const CheckResult r = parse_and_check(text, arena);
    EXPECT_TRUE(r.ok()) << text << ": " << test_helpers::describe(r.diagnostic);
  }
}

// Hostile shapes end in a diagnostic, never in a stack overflow.
TEST(DiagnosesHostileInput, DeepExpressionTrees) {
  // Addition groups to the left, so this builds ((1 + 1) + 1) and so on, a tree 100000 operators
  // deep. The text has no parentheses or prefix operators, so the nesting limit never applies to
  // it and a separate limit on operator depth has to stop it. Without one, code that walks the
  // tree by recursion would need about as many stack frames as there are operators.
  std::string text = "fn f() -> i32 { return 1";
  for (int i = 0; i < 100000; ++i) text += " + 1";
  text += "; }";
  Arena arena;
  const CheckResult r = parse_and_check(text, arena);
  ASSERT_FALSE(r.ok());
  // The limit of 256 is part of the text, so changing it in the translator means changing it here.
  // The position is left unchecked.
  EXPECT_EQ(r.diagnostic.message(),
            "expression too complex: more than 256 operators deep");
}

TEST(DiagnosesHostileInput, DeepBlocksPrefixesAndTemplates) {
  struct Shape {
    // Text placed once, before the repeated part; it puts the parser where the construct is
    // allowed.
    const char* head;
    const char* open;
    const char* middle;
    // Repeated as often as open. It is empty for the prefix operator, which has nothing to close.
    const char* close;
  };
  // One row for each construct that can nest: blocks, prefix operators, parentheses and two kinds
  // of template. The space in "- " matters, because two minus signs side by side would be read as
  // the single token "--". None of the texts is a complete program, as nothing ends the statement,
  // declaration or body that head opens, so the depth error also has to come before the syntax
  // error waiting at the end.
  constexpr Shape kShapes[] = {
      {"fn f() { ", "{", "", "}"},
      {"fn f() { let x = ", "- ", "1", ""},
      {"fn f() { let x = ", "(", "1", ")"},
      {"var<private> x: ", "vec2<", "f32", ">"},
      {"var<private> x: ", "array<", "f32, 2", ">"},
  };
  for (const Shape& shape : kShapes) {
    std::string text = shape.head;
    // 100000 levels is far past the limit of 64, enough to show that the parser gives up while
    // going down instead of after reaching the innermost level.
    for (int i = 0; i < 100000; ++i) text += shape.open;
    text += shape.middle;
    for (int i = 0; i < 100000; ++i) text += shape.close;
    Arena arena;
    const CheckResult r = parse_and_check(text, arena);
    ASSERT_FALSE(r.ok()) << shape.open;
    // Compares only the first 18 characters, which is the length of "nesting too deep: " with its
    // trailing space. The rest of the wording is pinned once, for parentheses, by the DeepNesting
    // row. If the message were shorter, substr would return what there is and the comparison would
    // fail without throwing.
    EXPECT_EQ(r.diagnostic.message().substr(0, 18), "nesting too deep: ")
        << shape.open << ": " << test_helpers::describe(r.diagnostic);
  }
}

TEST(DiagnosesHostileInput, LongChainsOfDependentConstants) {
  // Builds c0 = c1, c1 = c2 and so on up to c999 = c1000. Each constant refers to one declared
  // later, so finding the value of c0 means following the whole chain first. There is no cycle in
  // it, so the check for cyclic dependencies can't end the descent and the limit on depth has to.
  std::string text;
  for (int i = 0; i < 1000; ++i) {
    text +=
        "const c" + std::to_string(i) + " = c" + std::to_string(i + 1) + ";\n";
  }
  // Ends the chain with a literal. Without it c1000 would be an unknown identifier and the program
  // would be invalid for another reason than its depth.
  text += "const c1000 = 1;\n";
  Arena arena;
  const CheckResult r = parse_and_check(text, arena);
  ASSERT_FALSE(r.ok());
  // The chain is 1000 links long against a limit of 64, so modest changes to the limit need only
  // the number in this text updated.
  EXPECT_EQ(r.diagnostic.message(),
            "declarations depend on one another more than 64 deep");
}

TEST(DiagnosesHostileInput, AnArenaThatRunsOut) {
  // The program below is valid, so the size of this arena is the only reason for it to fail. It
  // has to stay smaller than what the program needs: if the translator came to use less memory,
  // the program would be accepted and the test would fail until the size was lowered.
  Arena arena(4096);
  const CheckResult r = parse_and_check(
      "@compute @workgroup_size(1) fn main() { var x = array<u32, 8>(); }",
      arena);
  ASSERT_FALSE(r.ok());
  // Running out is reported like any other error. This works with nothing left in the arena
  // because Diagnostic keeps its message in its own array and needs no allocation.
  EXPECT_EQ(r.diagnostic.message(), "out of memory");
}

TEST(DiagnosesHostileInput, LongElseIfLaddersAreNotNesting) {
  // The first branch is written here and the loop adds 1999 more, for 2000 in all. Each branch's
  // block closes before the next "else" starts, so the branches stand side by side in the text
  // however long the ladder grows.
  std::string text = "fn f(x: i32) -> i32 { if (x == 0) { return 0; }";
  // Starts at 1 because 0 is taken by the first branch. A parser that counted each "else if" as a
  // statement inside the previous one would pass the limit of 64 levels early in this loop and
  // refuse a valid program.
  for (int i = 1; i < 2000; ++i) {
    text += " else if (x == " + std::to_string(i) + ") { return " +
            std::to_string(i) + "; }";
  }
  // The ladder has no final else, so a value that matches no branch falls through to here. Without
  // this return the function would be refused for not returning a value on every path, as in the
  // MissingReturn row.
  text += " return -1; }";
  Arena arena;
  const CheckResult r = parse_and_check(text, arena);
  EXPECT_TRUE(r.ok()) << test_helpers::describe(r.diagnostic);
}

}  // namespace
}  // namespace shader

namespace shader {
namespace {

// Notes keep their own places; past the last one a note is dropped, and a
// note's text is cut at its capacity like a message's.
TEST(DiagnosticNotes, KeepTheFirstOnesEachCutToItsCapacity) {
  Diagnostic d = Diagnostic::at({1, 2}, "error");
  for (std::uint32_t i = 0; i < Diagnostic::kMaxNotes + 1; ++i) {
    // The string from to_string is gone at the end of this statement. The note can still be read
    // later because its text is kept in an array inside the Diagnostic.
    d.add_note({i + 10, i + 20}, "note ", std::to_string(i));
  }
  // Must be 3 and not 4, as a dropped note isn't counted. It is settled before the loop because
  // note_pos and note_message index the array without checking against the count.
  ASSERT_EQ(d.note_count(), Diagnostic::kMaxNotes);
  for (std::uint32_t i = 0; i < Diagnostic::kMaxNotes; ++i) {
    EXPECT_EQ(d.note_pos(i).line, i + 10);
    EXPECT_EQ(d.note_pos(i).column, i + 20);
    EXPECT_EQ(d.note_message(i), "note " + std::to_string(i));
  }
  // Exactly 120 bytes, the most a note can hold. They are ASCII, so the cut below can fall after
  // any of them and the rule about UTF-8 boundaries doesn't come into it.
  const std::string exact(Diagnostic::kNoteCapacity, 'x');
  Diagnostic cut = Diagnostic::at({1, 1}, "error");
  cut.add_note({1, 1}, exact);
  // One byte too many, and it comes from the second part: the capacity applies to the joined text,
  // so 120 bytes are kept and the "y" is lost.
  cut.add_note({1, 1}, exact, "y");
  // A text that just fits loses nothing. It also fills the array to its last byte, which leaves no
  // room for a terminating NUL, so a note must be read by its length.
  EXPECT_EQ(cut.note_message(0), exact);
  EXPECT_EQ(cut.note_message(1), exact);
  // Filling notes to the brim leaves the error's own message as it was, since the two have
  // separate arrays.
  EXPECT_EQ(cut.message(), "error");
}

}  // namespace
}  // namespace shader
