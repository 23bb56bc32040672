#pragma once
// Compiled predicates: an expression translated once into a flat program for a small stack machine, then
// run per row (expr_interpreter.h). Compilation is all or nothing: anything the machine cannot do is
// declined and the caller keeps the tree-walking evaluator for that expression. A program is bound to the
// Frame it was compiled against, because variables are resolved to slot numbers.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "cypher/exec/row.h"
#include "cypher/parser/ast_expr.h"
#include "cypher/value/value.h"

namespace pelmanor {

enum class ExprOpcode : std::uint16_t {
    LoadSlot = 0,      // a = row slot; push
    LoadConst = 1,     // a = constant index; push
    LoadParam = 2,     // a = parameter-name index; push
    GetProperty = 3,   // a = property-key index; replace top
    Eq = 4,            // the comparisons take the ComparisonKind order: Eq, Neq, Lt, Lte, Gt, Gte
    Neq = 5,
    Lt = 6,
    Lte = 7,
    Gt = 8,
    Gte = 9,
    And = 10,
    Or = 11,
    Not = 12,          // replace top
    IsNull = 13,       // replace top
    IsNotNull = 14,    // replace top
    Add = 15,
    Sub = 16,
    Mul = 17,
    Div = 18,
    Mod = 19,
    Neg = 20,          // replace top
    StartsWith = 21,
    EndsWith = 22,
    Contains = 23,
    In = 24,
    JumpIfFalse = 25,  // a = target instruction index; top stays
    JumpIfTrue = 26,   // a = target instruction index; top stays
    NotInStringList = 27,  // a = row slot, b = property-key index, c = string-list index; push
    CallFunction = 28,     // a = function index, b = argument count; the arguments are replaced by the result
    CaseTextTest = 29,     // a = row slot, b = property-key index, c = case-test index; push
    HasLabel = 30,         // a = row slot, c = constant index of the label name; push
    JumpUnlessTrue = 31,   // a = target instruction index; pops the top and jumps unless it counts as true
    Jump = 32,             // a = target instruction index; counted as taking the top away (see below)
};

// Four 16-bit fields; operands an opcode does not use are zero. Two-operand opcodes take the left operand
// from the entry below the top and the right one from the top, and leave their result in the left's entry.
// A CASE is code of the form `when; JumpUnlessTrue next; then; Jump end; next: ...; else; end:`: each
// branch leaves one value, and Jump counts as taking the value of its branch away, so that the heights
// added up along the code are those at every jump target.
struct ExprInstruction {
    std::uint16_t opcode = 0;
    std::uint16_t a = 0;
    std::uint16_t b = 0;
    std::uint16_t c = 0;

    ExprOpcode op() const noexcept { return static_cast<ExprOpcode>(opcode); }
    friend bool operator==(const ExprInstruction&, const ExprInstruction&) = default;
};

struct BuiltinFunction;

// `upper(v.key) STARTS WITH 'text'` and its kin as one instruction: a case function of the library
// (lower, upper and their aliases) over a variable's property, tested against a string literal by STARTS
// WITH, ENDS WITH, CONTAINS, = or <>. Stored text is mapped and tested in place.
struct ExprCaseTest {
    const BuiltinFunction* function = nullptr;
    bool upper = false;
    ExprOpcode test = ExprOpcode::StartsWith;
    Value part;  // the literal, a String
};

struct ExprProgram {
    std::vector<ExprInstruction> instructions;
    std::vector<Value> constants;                    // literals and literal lists; one entry per literal
    std::vector<std::string> property_keys;          // each key once
    std::vector<std::string> parameter_names;        // each name once
    std::vector<std::vector<std::string>> string_lists;  // one per fused NOT-IN test
    std::vector<const BuiltinFunction*> functions;   // entries of the built-in library, each once
    std::vector<ExprCaseTest> case_tests;            // one per fused case-mapped test
    // Whether the code does nothing but read properties of the row's cells, load integer and float
    // literals, and add, subtract, multiply, divide, take the remainder and compare: the interpreter then
    // first runs it on plain numbers (set by try_compile_expr).
    bool numeric = false;
};

// The value stack of a run holds this many entries; the compiler declines code that would need more.
inline constexpr std::size_t kExprStackSize = 8;
// Operands and table indexes are 16 bits wide.
inline constexpr std::size_t kExprOperandLimit = 65536;
// Expressions nested deeper than this are declined, far below the tree walk's own nesting limit, so the
// compiler's recursion stays shallow and the tree walk never fails where a program would not.
inline constexpr unsigned kExprCompileMaxDepth = 200;

// Whether a call of the built-in library may run inside a program: a function whose answer depends on its
// arguments alone (no graph reads, no clock, no randomness, no per-row context), called with a number of
// arguments it accepts.
bool expr_program_may_call(const BuiltinFunction& f, std::size_t arguments) noexcept;

// Whether pool workers may run the program for the statement's thread: it reads no query parameter (those
// are per thread) and calls no function that keeps per-thread state (the pattern cache of regular
// expressions, which only a statement's own thread trims). The deadline the long list routines check is the
// one the worker installs for the statement.
bool expr_program_runs_on_workers(const ExprProgram& program) noexcept;

// Appends the code of `expr` to the program (and entries to its tables) and answers whether the whole
// expression was translated. On false the program holds a partial translation and must be discarded.
// Never fails with an error: unsupported kinds, variables missing from the frame, slots, tables or jump
// targets beyond 16 bits and code needing more than kExprStackSize stack entries are all declined.
bool compile_expr(ExprProgram& program, const Expr& expr, const Frame& frame);

// A program for the expression, or nothing when compilation declines.
std::optional<ExprProgram> try_compile_expr(const Expr& expr, const Frame& frame);

// The number of stack entries a program's code leaves behind (1 for a whole compiled expression).
int expr_program_net_height(const ExprProgram& program) noexcept;

}  // namespace pelmanor
