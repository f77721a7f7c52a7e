// disassemble: bytecode as text, every operand printed by the kind its
// opcode's row of the table gives it.
#include "gpu/software/interpreter/disassembler.h"

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "gpu/software/interpreter/bytecode.h"
#include "gpu/software/interpreter/interpreter.h"

namespace gpu::software {
namespace {

// Appends to the caller's buffer, keeping the longest prefix that fits
// and counting what did not.
class Text {
 public:
  Text(char* out, std::size_t capacity) : out_(out), capacity_(capacity) {}

  void put(char c) {
    if (length_ + 1 < capacity_) out_[length_] = c;
    ++length_;
  }
  void put(std::string_view s) {
    for (const char c : s) put(c);
  }
  // Character by character: no strlen, which the interpreter's objects
  // may not import.
  void put(const char* s) {
    for (; *s != '\0'; ++s) put(*s);
  }
  void put_u32(std::uint32_t v, std::size_t width = 0) {
    char digits[10];
    std::size_t n = 0;
    do {
      digits[n++] = static_cast<char>('0' + v % 10);
      v /= 10;
    } while (v != 0);
    for (std::size_t pad = n; pad < width; ++pad) put(' ');
    while (n > 0) put(digits[--n]);
  }
  std::size_t finish() {
    if (capacity_ != 0) {
      out_[length_ < capacity_ ? length_ : capacity_ - 1] = '\0';
    }
    return length_;
  }

 private:
  char* out_;
  std::size_t capacity_;
  std::size_t length_ = 0;
};

// The field names, for the fields an opcode leaves unused and for bytes
// that are no opcode: inline characters, not pointers to them.
constexpr char kFieldNames[5][3] = {"a", "b", "c", "k", "k2"};

void put_operand(Text& text, Field kind, std::uint32_t v) {
  switch (kind) {
    case Field::kUnused:
      return;  // the caller prints a stray value
    case Field::kRead:
    case Field::kWrite:
      text.put('r');
      text.put_u32(v);
      return;
    case Field::kWrite2:
      text.put('r');
      text.put_u32(v);
      text.put(":2");
      return;
    case Field::kRead4:
    case Field::kWrite4:
      text.put('r');
      text.put_u32(v);
      text.put(":4");
      return;
    case Field::kRange:
    case Field::kWriteRange:
      text.put('r');
      text.put_u32(v);
      text.put("[]");
      return;
    case Field::kCount:
      text.put('n');
      text.put_u32(v);
      return;
    case Field::kImm:
      text.put('#');
      text.put_u32(v);
      return;
    case Field::kJump:
      text.put('@');
      text.put_u32(v);
      return;
    case Field::kMath:
      if (v < kMathFnCount) {
        text.put(math_fn_name(static_cast<MathFn>(v)));
      } else {
        text.put("math?");
        text.put_u32(v);
      }
      return;
  }
  text.put("kind?");
  text.put_u32(v);
}

void put_instr(Text& text, const Instr& in) {
  const std::uint32_t fields[5] = {in.a, in.b, in.c, in.k, in.k2};
  const std::string_view name = op_name(in.op);
  if (name.empty()) {
    text.put("op?");
    text.put_u32(static_cast<std::uint8_t>(in.op));
    for (int f = 0; f < 5; ++f) {
      text.put(' ');
      text.put(kFieldNames[f]);
      text.put('=');
      text.put_u32(fields[f]);
    }
    text.put(" region=");
    text.put_u32(in.region);
    return;
  }
  text.put(name);
  const OperandKinds kinds = operand_kinds(in.op);
  const Field field_kinds[5] = {kinds.a, kinds.b, kinds.c, kinds.k, kinds.k2};
  bool first = true;
  auto separate = [&] {
    text.put(first ? " " : ", ");
    first = false;
  };
  for (int f = 0; f < 5; ++f) {
    if (field_kinds[f] == Field::kUnused) {
      if (fields[f] == 0) continue;
      separate();
      text.put('?');
      text.put(kFieldNames[f]);
      text.put('=');
      text.put_u32(fields[f]);
      continue;
    }
    separate();
    put_operand(text, field_kinds[f], fields[f]);
  }
  if (kinds.region == RegionKind::kNone) {
    if (in.region == 0) return;
    separate();
    text.put("?region=");
  } else {
    separate();
    text.put('m');
  }
  text.put_u32(in.region);
}

// "workgroup_id = r5:3": a built-in input and the registers it fills.
void put_input(Text& text, std::string_view name, std::uint32_t reg,
               std::uint32_t width) {
  if (reg == 0) return;  // the entry point does not take it
  text.put(name);
  text.put(" = r");
  text.put_u32(reg);
  if (width > 1) {
    text.put(':');
    text.put_u32(width);
  }
  text.put('\n');
}

}  // namespace

std::size_t disassemble_instr(const Instr& in, char* out,
                              std::size_t capacity) {
  Text text(out, capacity);
  put_instr(text, in);
  return text.finish();
}

std::size_t disassemble(const Code& code, char* out, std::size_t capacity) {
  Text text(out, capacity);
  text.put("entry @");
  text.put_u32(code.entry_pc);
  text.put(", ");
  text.put_u32(code.register_count);
  text.put(" registers, ");
  if (code.constant_end == 0) {
    text.put("no constants");
  } else {
    text.put("constants r0..r");
    text.put_u32(code.constant_end - 1);
  }
  text.put(", ");
  text.put_u32(code.region_count);
  text.put(" regions, call depth ");
  text.put_u32(code.max_call_depth);
  text.put('\n');
  // Where the entry point's built-in inputs arrive.
  const BuiltinRegisters& in = code.builtins;
  put_input(text, "global_invocation_id", in.global_invocation_id, 3);
  put_input(text, "local_invocation_id", in.local_invocation_id, 3);
  put_input(text, "local_invocation_index", in.local_invocation_index, 1);
  put_input(text, "workgroup_id", in.workgroup_id, 3);
  put_input(text, "num_workgroups", in.num_workgroups, 3);
  // Register 0 is always 0; the pool proper starts at 1.
  for (std::uint32_t r = 1; code.constants != nullptr && r < code.constant_end;
       ++r) {
    text.put('r');
    text.put_u32(r);
    text.put(" = #");
    text.put_u32(code.constants[r]);
    text.put('\n');
  }
  for (std::uint32_t pc = 0; code.instrs != nullptr && pc < code.instr_count;
       ++pc) {
    text.put_u32(pc, 5);
    text.put("  ");
    put_instr(text, code.instrs[pc]);
    text.put('\n');
  }
  return text.finish();
}

}  // namespace gpu::software
