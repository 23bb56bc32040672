// The expression compiler: one recursive pass over the expression, left operands before right ones, with
// the stack height tracked so that nothing reaching the interpreter can need more than its eight entries.

#include "cypher/eval/expr_program.h"

#include <algorithm>

#include "cypher/eval/eval_internal.h"
#include "cypher/functions/builtin_bodies.h"
#include "cypher/functions/function_table.h"
#include "cypher/text_case.h"

namespace pelmanor {

namespace {

// How an instruction changes the stack height.
int height_effect(const ExprInstruction& ins) noexcept {
    switch (ins.op()) {
        // The b arguments come off and one result goes on: three arguments give -2, while a call
        // without arguments gives +1, the same as a load.
        case ExprOpcode::CallFunction: return 1 - static_cast<int>(ins.b);
        case ExprOpcode::LoadSlot:
        case ExprOpcode::LoadConst:
        case ExprOpcode::LoadParam:
        case ExprOpcode::NotInStringList:
        case ExprOpcode::CaseTextTest:
        case ExprOpcode::HasLabel: return 1;
        case ExprOpcode::GetProperty:
        case ExprOpcode::Not:
        case ExprOpcode::IsNull:
        case ExprOpcode::IsNotNull:
        case ExprOpcode::Neg:
        case ExprOpcode::JumpIfFalse:
        case ExprOpcode::JumpIfTrue: return 0;
        // The two-operand instructions end up here: they take two entries and leave one. A new
        // opcode with another effect needs its own case above, or the heights counted after it are
        // wrong.
        default: return -1;  // JumpUnlessTrue and Jump too
    }
}

// The index of the name in the table, appended when absent; none when the table is full.
std::optional<std::uint16_t> intern_name(std::vector<std::string>& table, std::string_view name) {
    // Reads of the same name share an index: `a.x + b.x` stores the key x once. The search comes
    // before the size check, so a name already present is still found in a full table.
    auto it = std::find(table.begin(), table.end(), name);
    if (it != table.end()) return static_cast<std::uint16_t>(it - table.begin());
    if (table.size() >= kExprOperandLimit) return std::nullopt;
    table.emplace_back(name);
    return static_cast<std::uint16_t>(table.size() - 1);
}

// Translates one expression by appending to the given program. A compile step that succeeds leaves
// code with the net effect of one pushed value, which lets the parent combine its children's
// results without looking at their code. Instructions are appended in emit alone, and jumps go out
// with a zero target that is filled in once the real one is known.
class Compiler {
  public:
    Compiler(ExprProgram& program, const Frame& frame, int height)
        : p_(program), frame_(frame), height_(height) {}

    bool compile(const Expr& e, unsigned depth) {
        // Depth is passed by value, so it counts nesting and not the number of nodes. The root
        // counts as 1: 200 nested levels are accepted and the 201st is declined.
        if (++depth > kExprCompileMaxDepth) return false;
        switch (e.kind()) {
            case ExprKind::Literal: return load_const(literal_value(*e.as<Literal>()));
            case ExprKind::Variable: return load_slot(e.as<Expr::Variable>()->name);
            case ExprKind::Parameter: {
                auto index = intern_name(p_.parameter_names, e.as<Expr::Parameter>()->name);
                // The test is whether the optional holds a value, so index 0 counts as success.
                return index && emit(ExprOpcode::LoadParam, *index);
            }
            case ExprKind::Property: {
                const auto& prop = *e.as<Expr::Property>();
                const auto* var = prop.base->as<Expr::Variable>();
                // The property must be read directly from a variable: in `a.b.c` the base is
                // itself a property, so the expression is declined.
                if (var == nullptr || !load_slot(var->name)) return false;
                auto key = intern_name(p_.property_keys, prop.key);
                return key && emit(ExprOpcode::GetProperty, *key);
            }
            case ExprKind::BinaryOp: return binary(*e.as<Expr::BinaryOp>(), depth);
            case ExprKind::UnaryOp: {
                const auto& u = *e.as<Expr::UnaryOp>();
                // Tried before anything is emitted for the operand. `NOT v.key IN ['s']` then
                // takes one instruction instead of five: LoadSlot, GetProperty, LoadConst, In,
                // Not.
                if (u.op == UnaryOpKind::Not && fused_not_in(*u.operand)) return true;
                return compile(*u.operand, depth) &&
                       emit(u.op == UnaryOpKind::Not ? ExprOpcode::Not : ExprOpcode::Neg);
            }
            case ExprKind::Comparison: {
                const auto& c = *e.as<Expr::Comparison>();
                // The chain holds an entry for each operator after the first operand, so `a < b <
                // c` has two and is declined.
                if (c.chain.size() != 1) return false;
                const auto& [op, operand] = c.chain.front();
                if (op == ComparisonKind::Eq || op == ComparisonKind::Neq) {
                    // The cast works because the opcodes Eq to Gte follow the order of
                    // ComparisonKind: Neq, one after Eq, becomes opcode 5. Reordering either enum
                    // breaks this without a compile error.
                    const auto test = static_cast<ExprOpcode>(static_cast<int>(ExprOpcode::Eq) + static_cast<int>(op));
                    // The fused form wants the function call on the left and the literal on the
                    // right; with the sides swapped the ordinary translation below is used.
                    if (fused_case_test(*c.first, test, operand)) return true;
                }
                return compile(*c.first, depth) && compile(operand, depth) &&
                       emit(static_cast<ExprOpcode>(static_cast<int>(ExprOpcode::Eq) + static_cast<int>(op)));
            }
            case ExprKind::ListLiteral: {
                // A list of literals is folded into one constant, so it takes one stack entry
                // whatever its length, even when empty. An element that is not a literal declines
                // the expression.
                Value::List items;
                for (const Expr& element : e.as<Expr::ListLiteral>()->elements) {
                    const auto* lit = element.as<Literal>();
                    if (lit == nullptr) return false;
                    items.push_back(literal_value(*lit));
                }
                return load_const(Value::list(std::move(items)));
            }
            case ExprKind::In: {
                const auto& in = *e.as<Expr::In>();
                return compile(*in.element, depth) && compile(*in.list, depth) && emit(ExprOpcode::In);
            }
            case ExprKind::IsNull: return compile(*e.as<Expr::IsNull>()->operand, depth) && emit(ExprOpcode::IsNull);
            case ExprKind::IsNotNull:
                return compile(*e.as<Expr::IsNotNull>()->operand, depth) && emit(ExprOpcode::IsNotNull);
            case ExprKind::FunctionCall: return call(*e.as<Expr::FunctionCall>(), depth);
            case ExprKind::Case: return case_expr(*e.as<Expr::Case>(), depth);
            case ExprKind::StringOp: {
                const auto& s = *e.as<Expr::StringOp>();
                ExprOpcode op = ExprOpcode::StartsWith;
                switch (s.op) {
                    case StringOpKind::StartsWith: op = ExprOpcode::StartsWith; break;
                    case StringOpKind::EndsWith: op = ExprOpcode::EndsWith; break;
                    case StringOpKind::Contains: op = ExprOpcode::Contains; break;
                    case StringOpKind::Regex: return false;
                }
                if (fused_case_test(*s.left, op, *s.right)) return true;
                return compile(*s.left, depth) && compile(*s.right, depth) && emit(op);
            }
            default: return false;
        }
    }

  private:
    // The height is updated before the checks and stays changed when the instruction is refused.
    // That does not matter where the whole compilation is then dropped, but the fused forms, which
    // fall back to other code, have to take it back.
    bool emit(ExprOpcode op, std::uint16_t a = 0, std::uint16_t b = 0, std::uint16_t c = 0) {
        const ExprInstruction ins{static_cast<std::uint16_t>(op), a, b, c};
        height_ += height_effect(ins);
        // The jumps of a CASE may leave nothing on the stack before its first value.
        const bool case_jump = op == ExprOpcode::JumpUnlessTrue || op == ExprOpcode::Jump;
        // Eight entries may be in use; a ninth is refused. In `CASE WHEN a THEN 1 ELSE 2 END` the
        // heights run 1, 0, 1, 0, 1, and the zeros come from JumpUnlessTrue and Jump, hence the
        // looser lower bound for these two.
        if (height_ > static_cast<int>(kExprStackSize) || height_ < (case_jump ? 0 : 1)) return false;
        // Every instruction index must stay reachable by a 16-bit jump target.
        if (p_.instructions.size() >= kExprOperandLimit - 1) return false;
        // At most 65535 instructions are kept, so a target just past the last one still fits the
        // 16-bit field.
        p_.instructions.push_back(ins);
        return true;
    }

    // A call of the built-in library: the arguments left to right, then the call. The names the evaluator
    // answers before the library (internal names, namespaced libraries) are not in the library's table and
    // so are declined here.
    bool call(const Expr::FunctionCall& c, unsigned depth) {
        const std::string name = ascii_lower(c.name);
        // The label test is settled here either way: when has_label declines, the library is not
        // searched for the name.
        if (name == "__has_label") return has_label(c);
        const BuiltinFunction* f = find_builtin_function(name);
        if (f == nullptr || !expr_program_may_call(*f, c.args.size())) return false;
        for (const Expr& arg : c.args)
            if (!compile(arg, depth)) return false;
        // Looked up after the arguments, because calls nested in them may have added functions and
        // moved the end of the table. Entries are compared by address.
        std::size_t index = std::find(p_.functions.begin(), p_.functions.end(), f) - p_.functions.begin();
        if (index == p_.functions.size()) {
            if (index >= kExprOperandLimit) return false;
            p_.functions.push_back(f);
        }
        // The count fits b because expr_program_may_call accepts fewer than eight arguments.
        return emit(ExprOpcode::CallFunction, static_cast<std::uint16_t>(index),
                    static_cast<std::uint16_t>(c.args.size()));
    }

    // The planner's label test of a variable against a label name; a label computed per row is declined.
    bool has_label(const Expr::FunctionCall& c) {
        if (c.args.size() != 2) return false;
        const auto* var = c.args[0].as<Expr::Variable>();
        const auto* lit = c.args[1].as<Literal>();
        if (var == nullptr || lit == nullptr || lit->kind != LiteralKind::String) return false;
        auto slot = slot_of(var->name);
        if (!slot || p_.constants.size() >= kExprOperandLimit) return false;
        p_.constants.push_back(Value::string(lit->string_value));
        // The variable is not loaded first: the instruction reads the slot itself and pushes its
        // result, so it needs one free entry.
        return emit(ExprOpcode::HasLabel, *slot, 0, static_cast<std::uint16_t>(p_.constants.size() - 1));
    }

    std::optional<std::uint16_t> slot_of(std::string_view name) const {
        auto slot = frame_slot_of(frame_, name);
        // A variable the frame does not hold has no slot, and a slot above 65535 does not fit an
        // operand; either way the expression is declined.
        if (!slot || *slot >= kExprOperandLimit) return std::nullopt;
        return static_cast<std::uint16_t>(*slot);
    }

    bool load_slot(std::string_view name) {
        auto slot = slot_of(name);
        return slot && emit(ExprOpcode::LoadSlot, *slot);
    }

    bool load_const(Value v) {
        // Checked before the append, so the last index handed out is 65535. Equal literals are not
        // merged.
        if (p_.constants.size() >= kExprOperandLimit) return false;
        p_.constants.push_back(std::move(v));
        return emit(ExprOpcode::LoadConst, static_cast<std::uint16_t>(p_.constants.size() - 1));
    }

    bool binary(const Expr::BinaryOp& b, unsigned depth) {
        ExprOpcode op = ExprOpcode::Add;
        switch (b.op) {
            case BinaryOpKind::Add: op = ExprOpcode::Add; break;
            case BinaryOpKind::Sub: op = ExprOpcode::Sub; break;
            case BinaryOpKind::Mul: op = ExprOpcode::Mul; break;
            case BinaryOpKind::Div: op = ExprOpcode::Div; break;
            case BinaryOpKind::Mod: op = ExprOpcode::Mod; break;
            case BinaryOpKind::And:
            case BinaryOpKind::Or: return short_circuit(b, depth);
            case BinaryOpKind::Pow:
            case BinaryOpKind::Concat:
            case BinaryOpKind::Xor: return false;
        }
        // Compiling left first puts that operand below the top, which matters for Sub, Div and
        // Mod: `8 - 3` becomes LoadConst 8, LoadConst 3, Sub.
        return compile(*b.left, depth) && compile(*b.right, depth) && emit(op);
    }

    // left; conditional jump; right; And/Or; the jump lands just after the combining instruction.
    bool short_circuit(const Expr::BinaryOp& b, unsigned depth) {
        const bool is_and = b.op == BinaryOpKind::And;
        if (!compile(*b.left, depth)) return false;
        // Remembers where the jump will stand so that its target can be set below. For `a AND b`
        // on two variables in an empty program the code is 0 LoadSlot, 1 JumpIfFalse, 2 LoadSlot,
        // 3 And, and the jump gets target 4.
        const std::size_t jump = p_.instructions.size();
        if (!emit(is_and ? ExprOpcode::JumpIfFalse : ExprOpcode::JumpIfTrue)) return false;
        // The right side is compiled on top of the left value, which the jump left in place. Both
        // paths therefore reach the target with one value: the left one alone after a jump, or
        // else the result of And or Or.
        if (!compile(*b.right, depth) || !emit(is_and ? ExprOpcode::And : ExprOpcode::Or)) return false;
        const std::size_t target = p_.instructions.size();
        if (target >= kExprOperandLimit) return false;
        p_.instructions[jump].a = static_cast<std::uint16_t>(target);
        return true;
    }

    // CASE: every WHEN tested in order (the simple form compares its operand to each value, the operand read
    // again per WHEN, so only an operand that reads the same each time is taken: a literal, a variable or
    // a variable's property), the THEN of the first that holds, else the ELSE or Null.
    bool case_expr(const Expr::Case& c, unsigned depth) {
        if (c.whens.empty()) return false;
        if (c.operand) {
            const Expr& operand = **c.operand;
            const auto* prop = operand.as<Expr::Property>();
            const bool repeatable = operand.kind() == ExprKind::Literal || operand.kind() == ExprKind::Variable ||
                                    (prop != nullptr && prop->base->kind() == ExprKind::Variable);
            if (!repeatable) return false;
        }
        // Positions of the Jump that closes each THEN; their common target is not known until the
        // ELSE code is in place.
        std::vector<std::size_t> ends;
        for (const auto& [when, then] : c.whens) {
            if (c.operand) {
                // Eq takes the operand off the stack, so it has to be loaded anew for each WHEN.
                if (!compile(**c.operand, depth) || !compile(when, depth) || !emit(ExprOpcode::Eq)) return false;
            } else if (!compile(when, depth)) {
                return false;
            }
            const std::size_t test = p_.instructions.size();
            if (!emit(ExprOpcode::JumpUnlessTrue) || !compile(then, depth)) return false;
            ends.push_back(p_.instructions.size());
            if (!emit(ExprOpcode::Jump)) return false;
            // A failed test goes on after this branch's Jump, at the next WHEN or the ELSE code.
            // In `CASE WHEN a THEN 1 ELSE 2 END` the test at 1 goes to 4, and the Jump at 3 goes
            // to 5, the end.
            p_.instructions[test].a = static_cast<std::uint16_t>(p_.instructions.size());
        }
        // Without an ELSE a Null constant is loaded, so that falling past the last WHEN also
        // leaves one value.
        if (c.else_expr ? !compile(**c.else_expr, depth) : !load_const(Value())) return false;
        const std::size_t end = p_.instructions.size();
        if (end >= kExprOperandLimit) return false;
        for (std::size_t at : ends) p_.instructions[at].a = static_cast<std::uint16_t>(end);
        return true;
    }

    // `NOT v.key IN ['s', ...]` with string literals only, as one instruction. Leaves the program
    // untouched and answers false when the shape does not apply.
    bool fused_not_in(const Expr& operand) {
        const auto* in = operand.as<Expr::In>();
        if (in == nullptr) return false;
        const auto* prop = in->element->as<Expr::Property>();
        const auto* list = in->list->as<Expr::ListLiteral>();
        if (prop == nullptr || list == nullptr) return false;
        const auto* var = prop->base->as<Expr::Variable>();
        if (var == nullptr) return false;
        // The strings are gathered in a local list first, so that meeting another kind of element
        // halfway leaves the program as it was. An empty list passes the loop and is fused as
        // well.
        std::vector<std::string> strings;
        strings.reserve(list->elements.size());
        for (const Expr& element : list->elements) {
            const auto* lit = element.as<Literal>();
            if (lit == nullptr || lit->kind != LiteralKind::String) return false;
            strings.push_back(lit->string_value);
        }
        auto slot = slot_of(var->name);
        if (!slot || p_.string_lists.size() >= kExprOperandLimit) return false;
        // The key may be new or already in the table. Going back to this size removes a new one
        // and keeps one that earlier code uses.
        const std::size_t keys_before = p_.property_keys.size();
        auto key = intern_name(p_.property_keys, prop->key);
        // A failed lookup has added nothing, so there is nothing to undo yet.
        if (!key) return false;
        p_.string_lists.push_back(std::move(strings));
        if (emit(ExprOpcode::NotInStringList, *slot, *key, static_cast<std::uint16_t>(p_.string_lists.size() - 1)))
            return true;
        // No room: undo, so the ordinary translation decides (it declines too, as it needs more room).
        height_ -= 1;  // what the declined instruction added
        p_.string_lists.pop_back();
        p_.property_keys.resize(keys_before);
        return false;
    }

    // `f(v.key) <test> 'text'` with f a case function of the library, as one instruction. Leaves the program
    // untouched and answers false when the shape does not apply.
    bool fused_case_test(const Expr& left, ExprOpcode test, const Expr& right) {
        const auto* call = left.as<Expr::FunctionCall>();
        const auto* lit = right.as<Literal>();
        if (call == nullptr || lit == nullptr || lit->kind != LiteralKind::String || call->args.size() != 1)
            return false;
        const BuiltinFunction* f = find_builtin_function(ascii_lower(call->name));
        // The function is recognised by its body, which covers the aliases without listing their
        // names.
        if (f == nullptr || f->body != &fn_case || !expr_program_may_call(*f, 1)) return false;
        const auto* prop = call->args[0].as<Expr::Property>();
        const auto* var = prop != nullptr ? prop->base->as<Expr::Variable>() : nullptr;
        if (var == nullptr) return false;
        auto slot = slot_of(var->name);
        if (!slot || p_.case_tests.size() >= kExprOperandLimit) return false;
        const std::size_t keys_before = p_.property_keys.size();
        auto key = intern_name(p_.property_keys, prop->key);
        if (!key) return false;
        // The direction comes from the name in the library's table, not from the spelling in the
        // query.
        p_.case_tests.push_back(ExprCaseTest{f, f->name.find("upper") != std::string_view::npos, test,
                                             Value::string(lit->string_value)});
        if (emit(ExprOpcode::CaseTextTest, *slot, *key, static_cast<std::uint16_t>(p_.case_tests.size() - 1)))
            return true;
        // No room: undo, so the ordinary translation decides (it declines too, as it needs more room).
        height_ -= 1;
        p_.case_tests.pop_back();
        p_.property_keys.resize(keys_before);
        return false;
    }

    // Borrowed, like the frame below: both must outlive the compiler.
    ExprProgram& p_;
    const Frame& frame_;
    // Stack entries in use after the last emitted instruction, counted from the code and not from
    // a run.
    int height_;
};

}  // namespace

int expr_program_net_height(const ExprProgram& program) noexcept {
    int height = 0;
    // A plain sum is right even with jumps, since the branches of a CASE are counted as balanced:
    // one WHEN with an ELSE, all single loads, gives 1 - 1 + 1 - 1 + 1 = 1.
    for (const ExprInstruction& i : program.instructions) height += height_effect(i);
    return height;
}

bool expr_program_may_call(const BuiltinFunction& f, std::size_t arguments) noexcept {
    if (arguments < f.min_args || (f.max_args != kAnyArgumentCount && arguments > f.max_args)) return false;
    // Seven arguments are the most a call can have here, even for a function without an upper
    // limit.
    if (arguments >= kExprStackSize) return false;
    switch (f.family) {
        // Whole families are admitted, with these two random functions taken out by name. A
        // function added to an admitted family is accepted without further checks, so one whose
        // answer can vary for equal arguments must be excluded here.
        case FunctionFamily::Numeric: return f.name != "rand" && f.name != "randomuuid";
        case FunctionFamily::String:
        case FunctionFamily::Conversion:
        case FunctionFamily::List: return true;
        // In this family the choice runs the other way: a function is declined unless it is named
        // here.
        case FunctionFamily::Control: return f.name == "coalesce" || f.name == "nullif";
        default: return false;
    }
}

bool compile_expr(ExprProgram& program, const Expr& expr, const Frame& frame) {
    // Starting from the height the existing code leaves allows several expressions in one program:
    // a second one begins at 1 and ends at 2, with one entry less to work with. The numeric flag
    // is not updated by this function.
    Compiler compiler(program, frame, expr_program_net_height(program));
    return compiler.compile(expr, 0);
}

namespace {

// See ExprProgram::numeric.
bool numeric_code(const ExprProgram& program) {
    const std::vector<ExprInstruction>& code = program.instructions;
    if (code.empty()) return false;
    for (std::size_t pc = 0; pc < code.size(); ++pc) {
        const ExprOpcode op = code[pc].op();
        if (op == ExprOpcode::LoadSlot) {
            // A slot load counts only together with the property read right after it, and the pair
            // is skipped as one. A bare variable fails here, and a property read that does not
            // follow a slot load fails in the last branch.
            if (pc + 1 == code.size() || code[pc + 1].op() != ExprOpcode::GetProperty) return false;
            ++pc;
        } else if (op == ExprOpcode::LoadConst) {
            const Value& literal = program.constants[code[pc].a];
            // `v.x * 2 > 10` passes, while a string, Null or list constant ends the check. Neg
            // lies outside both opcode ranges tested below, so `-v.x` does not qualify either.
            if (!literal.is(ValueKind::Integer) && !literal.is(ValueKind::Float)) return false;
        } else if (!(op >= ExprOpcode::Eq && op <= ExprOpcode::Gte) && !(op >= ExprOpcode::Add && op <= ExprOpcode::Mod)) {
            return false;
        }
    }
    return true;
}

}  // namespace

std::optional<ExprProgram> try_compile_expr(const Expr& expr, const Frame& frame) {
    ExprProgram program;
    if (!compile_expr(program, expr, frame)) return std::nullopt;
    // Derived from the finished code, so it must come after compilation and would be stale if more
    // code were appended.
    program.numeric = numeric_code(program);
    return program;
}

bool expr_program_runs_on_workers(const ExprProgram& program) noexcept {
    // Each LoadParam the compiler emits has its name in this table, so an empty table means that
    // no parameter is read.
    if (!program.parameter_names.empty()) return false;
    // The table lists each called function, nested calls included, so the instructions need not be
    // scanned.
    return std::none_of(program.functions.begin(), program.functions.end(),
                        [](const BuiltinFunction* f) { return f->name == "string.regexreplace"; });
}

}  // namespace pelmanor
