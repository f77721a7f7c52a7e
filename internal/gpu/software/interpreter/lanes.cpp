// The loops over lanes in this file are written to be vectorised (SSE2, the
// baseline ISA); -O2's "very cheap" cost model refuses most of them (it
// will not add a remainder loop or an alias check), so this file asks g++
// for the cost model -O3 uses. Before every #include, so that the inline
// functions this file calls are compiled alike and can be inlined. (A
// pragma rather than a flag in the build: clang, which clang-tidy is, has
// no such option.)
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC optimize("vect-cost-model=dynamic")
#endif

#include "gpu/software/interpreter/lanes.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "gpu/software/interpreter/scalar_ops.h"

namespace gpu::software::machine {
namespace {

using ops::as_bits;
using ops::as_float;

// Lanes are processed in blocks of this many: each block's results are
// computed into a local array before any is stored, which lets the compiler
// turn a block into a few SSE2 instructions without proving that the
// destination register differs from the operands (it often does not).
constexpr u32 kBlock = 8;
constexpr u32 kNoPc = 0xffffffffu;

enum : std::uint8_t { kRunning, kAtBarrier, kDone };

u32 round_up(u32 n, u32 to) { return (n + to - 1) / to * to; }

// d[l] = f(l) for the lanes of the mask, which lie in the blocks from
// `from` to `span` (all lanes when full: then the padding lanes up to the
// block get values too, which nothing reads).
template <typename F>
[[gnu::always_inline]] inline void apply(u32* d, const u32* m, u32 from,
                                         u32 span, bool full, F f) {
  if (full) {
    for (std::size_t l = 0; l < span; l += kBlock) {
      u32 t[kBlock];
      for (std::size_t j = 0; j < kBlock; ++j) t[j] = f(l + j);
      for (std::size_t j = 0; j < kBlock; ++j) d[l + j] = t[j];
    }
    return;
  }
  for (std::size_t l = from; l < span; l += kBlock) {
    u32 t[kBlock];
    for (std::size_t j = 0; j < kBlock; ++j) t[j] = f(l + j);
    for (std::size_t j = 0; j < kBlock; ++j) {
      d[l + j] = (t[j] & m[l + j]) | (d[l + j] & ~m[l + j]);
    }
  }
}

// Whether x[l] == x[0] + kStep * l for every lane below n, without
// wrapping past 2^32 (kStep 0: every lane's x is the same).
template <u32 kStep>
[[gnu::always_inline]] inline bool consecutive(const u32* x, u32 n) {
  const u32 x0 = x[0];
  if (x0 > 0xffffffffu - kStep * (n - 1)) return false;
  u32 differs = 0;
  for (std::size_t l = 0; l < n; ++l) {
    differs |= (x[l] - x0) ^ (kStep * static_cast<u32>(l));
  }
  return differs == 0;
}

// Narrows lo .. hi-1 to the lanes of the mask, at least one of which is
// inside; whole blocks of idle lanes at the top at a time.
[[gnu::always_inline]] inline void narrow(const u32* mask, u32& lo, u32& hi) {
  while (mask[lo] == 0) ++lo;
  for (;;) {
    if (hi - lo <= kBlock) break;
    u32 any = 0;
    for (std::size_t j = 1; j <= kBlock; ++j) any |= mask[hi - j];
    if (any != 0) break;
    hi -= kBlock;
  }
  while (mask[hi - 1] == 0) --hi;
}

void copy_in(u32* d, const std::byte* p, u32 n, bool shared) {
  if (shared && aligned4(p)) {
    const u32* w = reinterpret_cast<const u32*>(p);
    for (u32 l = 0; l < n; ++l) d[l] = __atomic_load_n(w + l, __ATOMIC_RELAXED);
    return;
  }
  std::memcpy(d, p, std::size_t{n} * 4);
}

void copy_out(std::byte* p, const u32* v, u32 n, bool shared) {
  if (shared && aligned4(p)) {
    u32* w = reinterpret_cast<u32*>(p);
    for (u32 l = 0; l < n; ++l) __atomic_store_n(w + l, v[l], __ATOMIC_RELAXED);
    return;
  }
  std::memcpy(p, v, std::size_t{n} * 4);
}

}  // namespace

LaneMachine::~LaneMachine() { std::free(block_); }

bool LaneMachine::make(const Program& program, u32 width) {
  std::free(block_);
  block_ = nullptr;
  program_ = &program;
  code_ = program.code;
  const Code& code = *code_;
  stride_ = round_up(width == 0 ? 1 : width, kBlock);
  auto round16 = [](std::uint64_t n) { return (n + 15) & ~std::uint64_t{15}; };
  const std::uint64_t row = std::uint64_t{stride_} * 4;
  memory_stride_ =
      static_cast<std::size_t>(round16(code.invocation_memory_size));
  const std::uint64_t regs = row * code.register_count;
  const std::uint64_t stack = row * (std::uint64_t{code.max_call_depth} + 1);
  const std::uint64_t rows = row * 6;  // pc, resume, depth, loops, mask, cond
  const std::uint64_t status = round16(stride_);
  const std::uint64_t memory = std::uint64_t{memory_stride_} * stride_;
  const std::uint64_t total = regs + stack + rows + status + memory;
  if (total > (std::uint64_t{1} << 40)) return false;
  // Machines on other threads have their blocks beside this one: starting
  // on a 128-byte boundary (the adjacent-line prefetcher's pair of lines)
  // and padding the end keeps every line of the rows this machine writes
  // its own.
  constexpr std::uintptr_t kLinePair = 128;
  block_ = std::calloc(1, static_cast<std::size_t>(total) + 2 * kLinePair);
  if (block_ == nullptr) return false;
  const std::uintptr_t misalign =
      reinterpret_cast<std::uintptr_t>(block_) % kLinePair;
  auto* at = static_cast<std::byte*>(block_) +
             (misalign == 0 ? 0 : kLinePair - misalign);
  auto take = [&at](std::uint64_t bytes) {
    std::byte* p = at;
    at += bytes;
    return p;
  };
  regs_ = reinterpret_cast<u32*>(take(regs));
  stack_ = reinterpret_cast<u32*>(take(stack));
  pc_ = reinterpret_cast<u32*>(take(row));
  resume_ = reinterpret_cast<u32*>(take(row));
  depth_ = reinterpret_cast<u32*>(take(row));
  loops_ = reinterpret_cast<u32*>(take(row));
  mask_ = reinterpret_cast<u32*>(take(row));
  cond_ = reinterpret_cast<u32*>(take(row));
  status_ = reinterpret_cast<std::uint8_t*>(take(status));
  memory_ = take(memory);
  // The constant pool, once per lane; nothing writes it afterwards, and
  // every other register is written before it is read.
  for (u32 r = 0; r < code.constant_end; ++r) {
    u32* rowp = regs_ + std::size_t{r} * stride_;
    for (u32 l = 0; l < stride_; ++l) rowp[l] = code.constants[r];
  }
  lanes_ = 0;
  return true;
}

void LaneMachine::start_ids(const BatchStart& at, const u32 groups[3],
                            u32* const global[3], u32* const local_id[3],
                            u32* const group_id[3], u32* local_index) {
  const u32* size = program_->workgroup_size;
  const u32 per_group = size[0] * size[1] * size[2];
  u32 group[3] = {at.group[0], at.group[1], at.group[2]};
  u32 index = at.local_index;
  u32 local[3] = {index % size[0], index / size[0] % size[1],
                  index / (size[0] * size[1])};
  for (u32 l = 0; l < lanes_; ++l) {
    local_index[l] = index;
    for (u32 i = 0; i < 3; ++i) {
      local_id[i][l] = local[i];
      group_id[i][l] = group[i];
      global[i][l] = group[i] * size[i] + local[i];
    }
    // The next invocation: x fastest, then into the next workgroup.
    ++index;
    if (++local[0] == size[0]) {
      local[0] = 0;
      if (++local[1] == size[1]) {
        local[1] = 0;
        ++local[2];
      }
    }
    if (index == per_group) {
      index = 0;
      local[0] = local[1] = local[2] = 0;
      for (u32 i = 0; i < 3; ++i) {
        if (++group[i] < groups[i]) break;
        group[i] = 0;
      }
    }
  }
}

void LaneMachine::start(const BatchStart& at, const u32 groups[3]) {
  const Code& code = *code_;
  const u32* size = program_->workgroup_size;
  const u32 per_group = size[0] * size[1] * size[2];
  const BuiltinRegisters& b = code.builtins;
  const u32 s = stride_;
  lanes_ = at.lanes;
  // The built-in inputs' rows; those the entry point does not take are
  // written to a scratch row instead, so that the loop below has no tests.
  u32* const sink = cond_;
  auto row = [this, s, sink](u32 reg, u32 i) {
    return reg != 0 ? regs_ + std::size_t{reg + i} * s : sink;
  };
  u32* global[3];
  u32* local_id[3];
  u32* group_id[3];
  for (u32 i = 0; i < 3; ++i) {
    global[i] = row(b.global_invocation_id, i);
    local_id[i] = row(b.local_invocation_id, i);
    group_id[i] = row(b.workgroup_id, i);
    if (b.num_workgroups != 0) {
      u32* n = row(b.num_workgroups, i);
      for (u32 l = 0; l < s; ++l) n[l] = groups[i];
    }
  }
  u32* const local_index = row(b.local_invocation_index, 0);
  if (size[0] == per_group && at.local_index + lanes_ <= per_group) {
    // All lanes in one workgroup of one row (the common case): ids are
    // the group's, and x counts up from the first lane's.
    // One loop a row: rows of absent ids share the scratch row.
    const u32 first = at.local_index;
    const u32 first_global = at.group[0] * size[0] + first;
    for (u32 l = 0; l < s; ++l) local_index[l] = first + l;
    for (u32 l = 0; l < s; ++l) local_id[0][l] = first + l;
    for (u32 l = 0; l < s; ++l) global[0][l] = first_global + l;
    for (u32 i = 1; i < 3; ++i) {
      for (u32 l = 0; l < s; ++l) local_id[i][l] = 0;
      for (u32 l = 0; l < s; ++l) global[i][l] = at.group[i];
    }
    for (u32 i = 0; i < 3; ++i) {
      for (u32 l = 0; l < s; ++l) group_id[i][l] = at.group[i];
    }
  } else {
    start_ids(at, groups, global, local_id, group_id, local_index);
  }
  if (code.private_memory_size != 0) {
    for (u32 l = 0; l < lanes_; ++l) {
      std::memset(memory_ + memory_stride_ * l, 0, code.private_memory_size);
    }
  }
  // Locals: a store through pc_ could otherwise be a store to lanes_.
  const u32 n = lanes_;
  const u32 entry = code.entry_pc;
  u32* const pc = pc_;
  for (std::size_t l = 0; l < s; ++l) pc[l] = l < n ? entry : kNoPc;
  std::memset(depth_, 0, std::size_t{s} * 4);
  std::memset(loops_, 0, std::size_t{s} * 4);
  std::memset(status_, kRunning, lanes_);
  std::memset(status_ + lanes_, kDone, s - lanes_);
  std::memset(mask_, 0xff, std::size_t{lanes_} * 4);
  std::memset(mask_ + lanes_, 0, std::size_t{s - lanes_} * 4);
  // Every lane at the entry point: the schedule needs no scan.
  pc_now_ = code.entry_pc;
  active_ = lanes_;
  full_ = true;
  wait_pc_ = kNoPc;
  lo_ = 0;
  hi_ = lanes_;
  at_barrier_ = 0;
  scheduled_ = true;
}

bool LaneMachine::schedule() {
  // Lanes that cannot run (finished, or at a barrier) have kNoPc, so that
  // each pass below is a plain loop the compiler vectorises (on locals: a
  // store through mask_ could otherwise be a store to lanes_).
  const u32 n = lanes_;
  u32* const pc = pc_;
  u32* const mask = mask_;
  for (;;) {
    u32 low = kNoPc;
    for (std::size_t l = 0; l < n; ++l) low = pc[l] < low ? pc[l] : low;
    if (low == kNoPc) {
      // No lane can run: the ones at a barrier go on, or the batch is done.
      if (at_barrier_ == 0) return false;
      const std::uint8_t* status = status_;
      const u32* resume = resume_;
      for (std::size_t l = 0; l < n; ++l) {
        pc[l] = status[l] == kAtBarrier ? resume[l] : pc[l];
      }
      std::uint8_t* st = status_;
      for (std::size_t l = 0; l < n; ++l) {
        st[l] = st[l] == kAtBarrier ? std::uint8_t{kRunning} : st[l];
      }
      at_barrier_ = 0;
      continue;
    }
    // One simple pass each, which vectorise where a combined one would not.
    for (std::size_t l = 0; l < n; ++l) mask[l] = pc[l] == low ? ~0u : 0u;
    u32 count = 0;
    for (std::size_t l = 0; l < n; ++l) count += mask[l] & 1u;
    u32 next = kNoPc;
    for (std::size_t l = 0; l < n; ++l) {
      const u32 other = pc[l] | mask[l];  // kNoPc for the lanes here
      next = other < next ? other : next;
    }
    u32 first = 0;
    u32 end = n;
    narrow(mask, first, end);
    pc_now_ = low;
    active_ = count;
    full_ = count == n;
    wait_pc_ = next;
    lo_ = first;
    hi_ = end;
    return true;
  }
}

// The run loop, threaded like the one-at-a-time machine's (vm.cpp): each
// handler ends by fetching the next instruction and jumping to its handler
// through a table of label offsets, which is constant data without
// relocations, made from the opcode table.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wpedantic"
Stop LaneMachine::run(const Region* regions, const MathFunctions& math,
                      Fuel& fuel_source, u32 loop_budget, bool shared) {
  LINKCHECK_INTERPRETER_HANDLER_TABLE(kHandlers);
// The budget check, the fetch and the jump, after every instruction: one
// instruction charged for every lane that runs it.
#define NEXT()                                           \
  do {                                                   \
    if (fuel < active) goto out_of_fuel;                 \
    fuel -= active;                                      \
    in = &code[pc];                                      \
    goto*(static_cast<char*>(&&op_Mov) +                 \
          kHandlers[static_cast<std::uint8_t>(in->op)]); \
  } while (false)
// On to the next instruction, where lanes may be waiting to join.
#define ADVANCE()                 \
  do {                            \
    if (++pc == wait) goto merge; \
    NEXT();                       \
  } while (false)
// To `to`, all running lanes together.
#define JUMP(to)                \
  do {                          \
    pc = (to);                  \
    if (pc < wait) NEXT();      \
    if (pc == wait) goto merge; \
    goto jumped;                \
  } while (false)
#define REG(x) (regs + static_cast<std::size_t>(x) * s)
#define ALU1(name, EXPR)                                      \
  op_##name : {                                               \
    const u32* x = REG(in->b);                                \
    apply(REG(in->a), m, blo, bhi, full, [x](std::size_t l) { \
      const u32 a = x[l];                                     \
      return static_cast<u32>(EXPR);                          \
    });                                                       \
    ADVANCE();                                                \
  }
#define ALU2(name, EXPR)                                         \
  op_##name : {                                                  \
    const u32* x = REG(in->b);                                   \
    const u32* y = REG(in->c);                                   \
    apply(REG(in->a), m, blo, bhi, full, [x, y](std::size_t l) { \
      const u32 a = x[l];                                        \
      const u32 b = y[l];                                        \
      return static_cast<u32>(EXPR);                             \
    });                                                          \
    ADVANCE();                                                   \
  }
#define ALU3(name, EXPR)                                            \
  op_##name : {                                                     \
    const u32* x = REG(in->b);                                      \
    const u32* y = REG(in->c);                                      \
    const u32* z = REG(in->k);                                      \
    apply(REG(in->a), m, blo, bhi, full, [x, y, z](std::size_t l) { \
      const u32 a = x[l];                                           \
      const u32 b = y[l];                                           \
      const u32 c = z[l];                                           \
      return static_cast<u32>(EXPR);                                \
    });                                                             \
    ADVANCE();                                                      \
  }
// A conditional jump to TARGET where COND holds (a and b being the lanes'
// R[in->a] and R[in->b]): all lanes one way, or a split.
#define BRANCH(name, COND, TARGET)                    \
  op_##name : {                                       \
    const u32* x = REG(in->a);                        \
    const u32* y = REG(in->b);                        \
    const u32 kk = in->k;                             \
    (void)kk;                                         \
    u32 any = 0;                                      \
    u32 miss = 0;                                     \
    /* cond_ and the mask are separate rows. */       \
    u32* __restrict const cond = cond_;               \
    const u32* __restrict const running = m;          \
    for (std::size_t l = blo; l < bhi; l += kBlock) { \
      u32 t[kBlock];                                  \
      for (std::size_t j = 0; j < kBlock; ++j) {      \
        const u32 a = x[l + j];                       \
        const u32 b = y[l + j];                       \
        (void)b;                                      \
        t[j] = (COND) ? ~0u : 0u;                     \
      }                                               \
      for (std::size_t j = 0; j < kBlock; ++j) {      \
        cond[l + j] = t[j];                           \
        any |= t[j] & running[l + j];                 \
        miss |= ~t[j] & running[l + j];               \
      }                                               \
    }                                                 \
    if (miss == 0) JUMP(TARGET);                      \
    if (any == 0) ADVANCE();                          \
    split_to = (TARGET);                              \
    goto split;                                       \
  }

  const Code& code_ref = *code_;
  const Instr* const code = code_ref.instrs;
  u32* const regs = regs_;
  const u32 s = stride_;
  const u32 lanes = lanes_;
  const u32* const m = mask_;
  std::uint64_t fuel = fuel_source.held();
  u32 pc = 0;
  u32 wait = 0;
  std::uint64_t active = 0;
  bool full = false;
  // The running lanes lie in lo .. hi-1 (all of those when dense), in the
  // blocks blo .. bhi-1.
  u32 lo = 0;
  u32 hi = 0;
  u32 blo = 0;
  u32 bhi = 0;
  bool dense = false;
  u32 split_to = 0;  // where a branch that parted the lanes sends the taken
  const Instr* in = nullptr;
  if (lanes == 0) return Stop::kFinished;
  if (scheduled_) {
    scheduled_ = false;
    pc = pc_now_;
    wait = wait_pc_;
    active = active_;
    full = full_;
    lo = lo_;
    hi = hi_;
    blo = lo / kBlock * kBlock;
    bhi = round_up(hi, kBlock);
    dense = hi - lo == active;
    NEXT();
  }

reschedule:
  if (!schedule()) {
    fuel_source.hold(fuel);
    return Stop::kFinished;
  }
  pc = pc_now_;
  wait = wait_pc_;
  active = active_;
  full = full_;
  lo = lo_;
  hi = hi_;
  blo = lo / kBlock * kBlock;
  bhi = round_up(hi, kBlock);
  dense = hi - lo == active;
  NEXT();

merge : {
  // The running lanes reached the lowest pc where others wait: those join,
  // and the next lowest pc of the rest is found. (A running lane's pc_ is
  // stale, but it is in the mask already.)
  u32* const lane_pc = pc_;
  u32* const mask = mask_;
  u32 next = kNoPc;
  u32 count = 0;
  for (std::size_t l = 0; l < lanes; ++l) {
    const u32 p = lane_pc[l];
    const u32 here = mask[l] | (p == pc ? ~0u : 0u);
    mask[l] = here;
    count += here & 1u;
    const u32 other = p | here;
    next = other < next ? other : next;
  }
  lo = 0;
  hi = lanes;
  narrow(mask, lo, hi);
  wait = next;
  active = count;
  full = count == lanes;
  blo = lo / kBlock * kBlock;
  bhi = round_up(hi, kBlock);
  dense = hi - lo == active;
  NEXT();
}

split : {
  // A branch parted the running lanes (cond_ marks those taking it): the
  // ones going to the lower pc run on, the others wait at theirs. Without
  // a scan, unless the lower pc is where others wait already.
  const u32 fall = pc + 1;
  const u32 run_pc = split_to < fall ? split_to : fall;
  const u32 park_pc = split_to < fall ? fall : split_to;
  const u32 runs_taken = split_to < fall ? ~0u : 0u;
  u32* const lane_pc = pc_;
  u32* const mask = mask_;
  const u32* const cond = cond_;
  if (run_pc >= wait) {
    for (std::size_t l = blo; l < bhi; ++l) {
      const u32 to = cond[l] != 0 ? split_to : fall;
      lane_pc[l] = m[l] != 0 ? to : lane_pc[l];
    }
    goto reschedule;
  }
  u32 count = 0;
  for (std::size_t l = blo; l < bhi; ++l) {
    const u32 runs = ~(cond[l] ^ runs_taken);
    const u32 parks = mask[l] & ~runs;
    lane_pc[l] = parks != 0 ? park_pc : lane_pc[l];
    mask[l] &= runs;
    count += mask[l] & 1u;
  }
  pc = run_pc;
  wait = park_pc < wait ? park_pc : wait;
  active = count;
  full = false;
  narrow(mask, lo, hi);
  blo = lo / kBlock * kBlock;
  bhi = round_up(hi, kBlock);
  dense = hi - lo == active;
  NEXT();
}

jumped:
  // The running lanes jumped past a waiting lane.
  for (std::size_t l = blo; l < bhi; ++l) pc_[l] = m[l] != 0 ? pc : pc_[l];
  goto reschedule;

out_of_fuel:
  fuel_source.hold(fuel);
  if (fuel_source.refill(active)) {
    fuel = fuel_source.held();
    NEXT();
  }
  for (std::size_t l = blo; l < bhi; ++l) pc_[l] = m[l] != 0 ? pc : pc_[l];
  return Stop::kBudget;

  ALU1(Mov, a)
op_LoadK : {
  const u32 k = in->k;
  apply(REG(in->a), m, blo, bhi, full, [k](std::size_t) { return k; });
  ADVANCE();
}
op_MovX : {
  const u32* x = REG(in->c);
  const u32 first = in->b;
  const u32 count = in->k2;
  apply(REG(in->a), m, blo, bhi, full,
        [regs, s, x, first, count](std::size_t l) {
          return regs[std::size_t{first + ops::clamp_index_u(x[l], count)} * s +
                      l];
        });
  ADVANCE();
}
op_StX : {
  const u32* v = REG(in->a);
  const u32* x = REG(in->c);
  const u32 first = in->b;
  const u32 count = in->k2;
  for (std::size_t l = blo; l < bhi; ++l) {
    if (!full && m[l] == 0) continue;
    regs[std::size_t{first + ops::clamp_index_u(x[l], count)} * s + l] = v[l];
  }
  ADVANCE();
}
op_AddK : {
  const u32* x = REG(in->b);
  const u32 k = in->k;
  apply(REG(in->a), m, blo, bhi, full,
        [x, k](std::size_t l) { return x[l] + k; });
  ADVANCE();
}

  ALU2(Add, a + b)
  ALU2(Sub, a - b)
  ALU2(Mul, a * b)
  ALU2(DivS, ops::div_s(a, b))
op_DivU : {
  // By a constant power of two (stride / 2u): a shift, which vectorises
  // where a division does not.
  const u32* x = REG(in->b);
  const u32* y = REG(in->c);
  const u32 divisor = y[0];
  if (in->c < code_ref.constant_end && divisor != 0 &&
      (divisor & (divisor - 1)) == 0) {
    const u32 shift = static_cast<u32>(__builtin_ctz(divisor));
    apply(REG(in->a), m, blo, bhi, full,
          [x, shift](std::size_t l) { return x[l] >> shift; });
  } else {
    apply(REG(in->a), m, blo, bhi, full,
          [x, y](std::size_t l) { return ops::div_u(x[l], y[l]); });
  }
  ADVANCE();
}
  ALU2(RemS, ops::rem_s(a, b))
  ALU2(RemU, ops::rem_u(a, b))
  ALU2(And, a & b)
  ALU2(Or, a | b)
  ALU2(Xor, a ^ b)
  ALU2(Shl, ops::shl(a, b))
  ALU2(ShrS, ops::shr_s(a, b))
  ALU2(ShrU, ops::shr_u(a, b))
  ALU2(Eq, a == b ? 1u : 0u)
  ALU2(Ne, a != b ? 1u : 0u)
  ALU2(LtS, ops::lt_s(a, b) ? 1u : 0u)
  ALU2(LtU, a < b ? 1u : 0u)
  ALU2(LeS, ops::lt_s(b, a) ? 0u : 1u)
  ALU2(LeU, a <= b ? 1u : 0u)
  ALU1(NegS, 0u - a)
  ALU1(Not, ~a)
  ALU1(LNot, a ^ 1u)

  ALU2(AddF, as_bits(as_float(a) + as_float(b)))
  ALU2(SubF, as_bits(as_float(a) - as_float(b)))
  ALU2(MulF, as_bits(as_float(a) * as_float(b)))
  ALU2(DivF, as_bits(as_float(a) / as_float(b)))
  ALU2(RemF, as_bits(ops::rem_f(as_float(a), as_float(b))))
  ALU2(EqF, as_float(a) == as_float(b) ? 1u : 0u)
  ALU2(NeF, as_float(a) != as_float(b) ? 1u : 0u)
  ALU2(LtF, as_float(a) < as_float(b) ? 1u : 0u)
  ALU2(LeF, as_float(a) <= as_float(b) ? 1u : 0u)
  ALU1(NegF, a ^ 0x80000000u)

  ALU1(F2I, ops::f32_to_i32(as_float(a)))
  ALU1(F2U, ops::f32_to_u32(as_float(a)))
  ALU1(I2F, as_bits(ops::i32_to_f32(a)))
  ALU1(U2F, as_bits(ops::u32_to_f32(a)))
  ALU1(BoolI, a != 0 ? 1u : 0u)
  ALU1(BoolF, as_float(a) != 0.0f ? 1u : 0u)
  ALU1(B2F, a != 0 ? as_bits(1.0f) : as_bits(0.0f))

  ALU1(AbsS, ops::abs_s(a))
  ALU1(AbsF, a & 0x7fffffffu)
  ALU1(SignS, ops::sign_s(a))
  ALU1(SignF, as_bits(ops::sign_f(as_float(a))))
  ALU1(Sqrt, as_bits(ops::sqrt_f(as_float(a))))
  ALU1(InvSqrt, as_bits(ops::inverse_sqrt_f(as_float(a))))
  ALU1(Floor, as_bits(ops::floor_f(as_float(a))))
  ALU1(Ceil, as_bits(ops::ceil_f(as_float(a))))
  ALU1(Round, as_bits(ops::round_even(as_float(a))))
  ALU1(Trunc, as_bits(ops::trunc_f(as_float(a))))
  ALU1(Fract, as_bits(ops::fract_f(as_float(a))))
  ALU1(CountOneBits, ops::count_one_bits(a))
  ALU1(ReverseBits, ops::reverse_bits(a))
  ALU1(FirstLeadingBitS, ops::first_leading_bit_s(a))
  ALU1(FirstLeadingBitU, ops::first_leading_bit_u(a))
  ALU1(FirstTrailingBit, ops::first_trailing_bit(a))
op_Math1 : {
  const u32* x = REG(in->b);
  const u32 fn = in->k;
  u32* d = REG(in->a);
  for (std::size_t l = lo; l < hi; ++l) {
    if (dense || m[l] != 0) d[l] = as_bits(math1(math, fn, as_float(x[l])));
  }
  ADVANCE();
}

  ALU2(MinS, ops::lt_s(b, a) ? b : a)
  ALU2(MinU, b < a ? b : a)
  ALU2(MinF, as_bits(ops::min_f(as_float(a), as_float(b))))
  ALU2(MaxS, ops::lt_s(a, b) ? b : a)
  ALU2(MaxU, a < b ? b : a)
  ALU2(MaxF, as_bits(ops::max_f(as_float(a), as_float(b))))
  ALU2(Step, as_bits(ops::step_f(as_float(a), as_float(b))))
op_Math2 : {
  const u32* x = REG(in->b);
  const u32* y = REG(in->c);
  const u32 fn = in->k;
  u32* d = REG(in->a);
  for (std::size_t l = lo; l < hi; ++l) {
    if (dense || m[l] != 0) {
      d[l] = as_bits(math2(math, fn, as_float(x[l]), as_float(y[l])));
    }
  }
  ADVANCE();
}

  ALU3(ClampS,
       ops::lt_s(c, ops::lt_s(a, b) ? b : a) ? c : (ops::lt_s(a, b) ? b : a))
  ALU3(ClampU, c < (a < b ? b : a) ? c : (a < b ? b : a))
  ALU3(ClampF, as_bits(ops::clamp_f(as_float(a), as_float(b), as_float(c))))
  ALU3(Select, c != 0 ? b : a)
  ALU3(Fma, as_bits(ops::fma_f(as_float(a), as_float(b), as_float(c))))
  ALU3(Mix, as_bits(ops::mix_f(as_float(a), as_float(b), as_float(c))))
  ALU3(Smoothstep,
       as_bits(ops::smoothstep_f(as_float(a), as_float(b), as_float(c))))
  ALU3(ExtractBitsS, ops::extract_bits_s(a, b, c))
  ALU3(ExtractBitsU, ops::extract_bits_u(a, b, c))
op_InsertBits : {
  const u32* x = REG(in->b);
  const u32* y = REG(in->c);
  const u32* z = REG(in->k);
  const u32* w = REG(in->k2);
  apply(REG(in->a), m, blo, bhi, full, [x, y, z, w](std::size_t l) {
    return ops::insert_bits(x[l], y[l], z[l], w[l]);
  });
  ADVANCE();
}

op_IdxS : {
  const u32* x = REG(in->b);
  const u32* y = REG(in->c);
  const u32 count = in->k;
  const u32 k2 = in->k2;
  apply(REG(in->a), m, blo, bhi, full, [x, y, count, k2](std::size_t l) {
    return ops::clamp_index_s(x[l], count) * k2 + y[l];
  });
  ADVANCE();
}
op_IdxU : {
  const u32* x = REG(in->b);
  const u32* y = REG(in->c);
  const u32 count = in->k;
  const u32 k2 = in->k2;
  apply(REG(in->a), m, blo, bhi, full, [x, y, count, k2](std::size_t l) {
    return ops::clamp_index_u(x[l], count) * k2 + y[l];
  });
  ADVANCE();
}
op_IdxRtS:
op_IdxRtU : {
  // A length of 0 takes element 0's offset; the bounds check decides.
  const u32* x = REG(in->b);
  const u32* y = REG(in->c);
  const u32 length = regions[in->region].runtime_length;
  const u32 k2 = in->k2;
  if (length == 0) {
    apply(REG(in->a), m, blo, bhi, full, [y](std::size_t l) { return y[l]; });
  } else if (in->op == Op::kIdxRtS) {
    apply(REG(in->a), m, blo, bhi, full, [x, y, length, k2](std::size_t l) {
      return ops::clamp_index_s(x[l], length) * k2 + y[l];
    });
  } else {
    apply(REG(in->a), m, blo, bhi, full, [x, y, length, k2](std::size_t l) {
      return ops::clamp_index_u(x[l], length) * k2 + y[l];
    });
  }
  ADVANCE();
}
op_ArrayLength : {
  const u32 length = regions[in->region].runtime_length;
  apply(REG(in->a), m, blo, bhi, full,
        [length](std::size_t) { return length; });
  ADVANCE();
}

op_Ld : {
  const bool mine = in->region == kInvocationRegion;
  const Region& g = regions[in->region];
  const std::byte* base = mine ? memory_ : g.base;
  const std::uint64_t size = mine ? code_ref.invocation_memory_size : g.size;
  const std::size_t step = mine ? memory_stride_ : 0;
  const bool atomic = shared && in->region >= kFirstBindingRegion;
  const u32* x = REG(in->b);
  u32* d = REG(in->a);
  const std::uint64_t k = in->k;
  // Every lane reads the same word (a uniform's, say): one load.
  if (dense && !mine && consecutive<0>(x + lo, hi - lo)) {
    const std::uint64_t at = x[lo] + k;
    const u32 v = at + 4 <= size ? load_word(base + at, atomic) : 0;
    for (std::size_t l = lo; l < hi; ++l) d[l] = v;
    ADVANCE();
  }
  // The lanes read consecutive words inside the region: one copy.
  if (dense && !mine && consecutive<4>(x + lo, hi - lo)) {
    const std::uint64_t at = x[lo] + k;
    if (at + std::uint64_t{4} * (hi - lo) <= size) {
      copy_in(d + lo, base + at, hi - lo, atomic);
      ADVANCE();
    }
  }
  for (std::size_t l = lo; l < hi; ++l) {
    if (!dense && m[l] == 0) continue;
    const std::uint64_t at = x[l] + k;
    d[l] = at + 4 <= size ? load_word(base + step * l + at, atomic) : 0;
  }
  ADVANCE();
}
op_LdRtS:
op_LdRtU : {
  const Region& g = regions[in->region];
  const bool is_signed = in->op == Op::kLdRtS;
  const bool atomic = shared;
  const u32 length = g.runtime_length;
  const u32* x = REG(in->b);
  const u32* y = REG(in->c);
  u32* d = REG(in->a);
  const std::uint64_t k = in->k;
  const std::uint64_t k2 = in->k2;
  // Consecutive elements of a word array, none clamped: one copy.
  if (dense && in->c == kZeroRegister && k2 == 4 &&
      consecutive<1>(x + lo, hi - lo) &&
      std::uint64_t{x[lo]} + (hi - lo) <= length &&
      (!is_signed || std::uint64_t{x[lo]} + (hi - lo) <= 0x80000000u)) {
    const std::uint64_t at = std::uint64_t{x[lo]} * 4 + k;
    if (at + std::uint64_t{4} * (hi - lo) <= g.size) {
      copy_in(d + lo, g.base + at, hi - lo, atomic);
      ADVANCE();
    }
  }
  for (std::size_t l = lo; l < hi; ++l) {
    if (!dense && m[l] == 0) continue;
    u32 index = 0;
    if (length != 0) {
      index = is_signed ? ops::clamp_index_s(x[l], length)
                        : ops::clamp_index_u(x[l], length);
    }
    const std::uint64_t at = std::uint64_t{index} * k2 + y[l] + k;
    d[l] = at + 4 <= g.size ? load_word(g.base + at, atomic) : 0;
  }
  ADVANCE();
}
op_StRtS:
op_StRtU : {
  const Region& g = regions[in->region];
  const bool is_signed = in->op == Op::kStRtS;
  const bool atomic = shared;
  const u32 length = g.runtime_length;
  const u32* v = REG(in->a);
  const u32* x = REG(in->b);
  const u32* y = REG(in->c);
  const std::uint64_t k = in->k;
  const std::uint64_t k2 = in->k2;
  if (dense && in->c == kZeroRegister && k2 == 4 &&
      consecutive<1>(x + lo, hi - lo) &&
      std::uint64_t{x[lo]} + (hi - lo) <= length &&
      (!is_signed || std::uint64_t{x[lo]} + (hi - lo) <= 0x80000000u)) {
    const std::uint64_t at = std::uint64_t{x[lo]} * 4 + k;
    if (at + std::uint64_t{4} * (hi - lo) <= g.size) {
      copy_out(g.base + at, v + lo, hi - lo, atomic);
      ADVANCE();
    }
  }
  // Lane order, so that lanes storing to one word leave the last lane's
  // value, as one invocation after another would.
  for (std::size_t l = lo; l < hi; ++l) {
    if (!dense && m[l] == 0) continue;
    u32 index = 0;
    if (length != 0) {
      index = is_signed ? ops::clamp_index_s(x[l], length)
                        : ops::clamp_index_u(x[l], length);
    }
    const std::uint64_t at = std::uint64_t{index} * k2 + y[l] + k;
    if (at + 4 <= g.size) store_word(g.base + at, v[l], atomic);
  }
  ADVANCE();
}
op_St : {
  const bool mine = in->region == kInvocationRegion;
  const Region& g = regions[in->region];
  std::byte* base = mine ? memory_ : g.base;
  const std::uint64_t size = mine ? code_ref.invocation_memory_size : g.size;
  const std::size_t step = mine ? memory_stride_ : 0;
  const bool atomic = shared && in->region >= kFirstBindingRegion;
  const u32* v = REG(in->a);
  const u32* x = REG(in->b);
  const std::uint64_t k = in->k;
  if (dense && !mine && consecutive<4>(x + lo, hi - lo)) {
    const std::uint64_t at = x[lo] + k;
    if (at + std::uint64_t{4} * (hi - lo) <= size) {
      copy_out(base + at, v + lo, hi - lo, atomic);
      ADVANCE();
    }
  }
  for (std::size_t l = lo; l < hi; ++l) {
    if (!dense && m[l] == 0) continue;
    const std::uint64_t at = x[l] + k;
    if (at + 4 <= size) store_word(base + step * l + at, v[l], atomic);
  }
  ADVANCE();
}
op_ZeroMem : {
  const bool mine = in->region == kInvocationRegion;
  const Region& g = regions[in->region];
  std::byte* base = mine ? memory_ : g.base;
  const std::uint64_t size = mine ? code_ref.invocation_memory_size : g.size;
  const std::size_t step = mine ? memory_stride_ : 0;
  const bool atomic = shared && in->region >= kFirstBindingRegion;
  const u32* x = REG(in->b);
  for (std::size_t l = lo; l < hi; ++l) {
    if (!dense && m[l] == 0) continue;
    const std::uint64_t at = x[l] + std::uint64_t{in->k};
    if (at >= size) continue;
    const std::uint64_t room = size - at;
    const std::uint64_t n = in->k2 < room ? in->k2 : room;
    std::byte* p = base + step * l + at;
    if (atomic && aligned4(p) && n % 4 == 0) {
      for (std::uint64_t i = 0; i < n; i += 4) store_word(p + i, 0, true);
    } else {
      std::memset(p, 0, n);
    }
  }
  ADVANCE();
}
op_AtomicAdd:
op_AtomicSub:
op_AtomicMaxS:
op_AtomicMaxU:
op_AtomicMinS:
op_AtomicMinU:
op_AtomicAnd:
op_AtomicOr:
op_AtomicXor:
op_AtomicXchg : {
  // Lane after lane, in local_invocation_index order.
  const Region& g = regions[in->region];
  const bool atomic = shared && in->region >= kFirstBindingRegion;
  const u32* x = REG(in->b);
  const u32* v = REG(in->c);
  u32* d = REG(in->a);
  const Op op = in->op;
  const std::uint64_t k = in->k;
  const std::uint64_t size = g.size;
  std::byte* const base = g.base;
  // The operation chosen once for all lanes.
  auto each = [&](auto update) {
    for (std::size_t l = lo; l < hi; ++l) {
      if (!dense && m[l] == 0) continue;
      const std::uint64_t at = x[l] + k;
      d[l] = at + 4 <= size ? update(base + at, v[l]) : 0;
    }
  };
  if (!atomic && op == Op::kAtomicAdd) {
    // The histogram's case, alone on this memory: a plain add.
    each([](std::byte* p, u32 operand) {
      u32 old = 0;
      std::memcpy(&old, p, 4);
      const u32 next = old + operand;
      std::memcpy(p, &next, 4);
      return old;
    });
  } else {
    each([op, atomic](std::byte* p, u32 operand) {
      return atomic_update(op, p, operand, atomic);
    });
  }
  ADVANCE();
}
op_AtomicCmpXchg : {
  const Region& g = regions[in->region];
  const bool atomic = shared && in->region >= kFirstBindingRegion;
  const u32* x = REG(in->b);
  const u32* expected = REG(in->c);
  const u32* desired = REG(in->k2);
  u32* old = REG(in->a);
  u32* exchanged = REG(in->a + 1);
  for (std::size_t l = lo; l < hi; ++l) {
    if (!dense && m[l] == 0) continue;
    const std::uint64_t at = x[l] + std::uint64_t{in->k};
    const u32 e = expected[l];
    const u32 n = desired[l];
    u32 done = 0;
    u32 was = 0;
    if (at + 4 <= g.size) {
      was = atomic_compare_exchange(g.base + at, e, n, atomic, done);
    }
    old[l] = was;
    exchanged[l] = done;
  }
  ADVANCE();
}

op_TexLoad : {
  const Region& t = regions[in->region];
  const bool is_signed = (in->k2 & 1u) != 0;
  const u32* x = REG(in->b);
  const u32* y = REG(in->c);
  u32* out[4] = {REG(in->a), REG(in->a + 1), REG(in->a + 2), REG(in->a + 3)};
  for (std::size_t l = lo; l < hi; ++l) {
    if (!dense && m[l] == 0) continue;
    u32 texel[4];
    load_texel(t, x[l], y[l], is_signed, texel);
    for (int i = 0; i < 4; ++i) out[i][l] = texel[i];
  }
  ADVANCE();
}
op_TexStore : {
  const Region& t = regions[in->region];
  const bool is_signed = (in->k2 & 1u) != 0;
  const u32* x = REG(in->b);
  const u32* y = REG(in->c);
  const u32* v[4] = {REG(in->a), REG(in->a + 1), REG(in->a + 2),
                     REG(in->a + 3)};
  for (std::size_t l = lo; l < hi; ++l) {
    if (!dense && m[l] == 0) continue;
    const u32 texel[4] = {v[0][l], v[1][l], v[2][l], v[3][l]};
    store_texel(t, x[l], y[l], is_signed, texel);
  }
  ADVANCE();
}
op_TexDim : {
  const Region& t = regions[in->region];
  const u32* level = REG(in->b);
  u32* w = REG(in->a);
  u32* h = REG(in->a + 1);
  for (std::size_t l = lo; l < hi; ++l) {
    if (!dense && m[l] == 0) continue;
    u32 size[2];
    texture_size(t, level[l], (in->k2 & 2u) != 0, size);
    w[l] = size[0];
    h[l] = size[1];
  }
  ADVANCE();
}

op_Jmp : {
  // The compiler's only backward jump is a loop's back-edge, which every
  // lane counts for itself.
  if (in->k <= pc) {
    u32 over = 0;
    for (std::size_t l = blo; l < bhi; ++l) {
      loops_[l] += m[l] & 1u;
      over |= loops_[l] > loop_budget ? 1u : 0u;
    }
    if (over != 0) {
      fuel_source.hold(fuel);
      for (std::size_t l = blo; l < bhi; ++l) pc_[l] = m[l] != 0 ? pc : pc_[l];
      return Stop::kLoopBudget;
    }
  }
  JUMP(in->k);
}
  BRANCH(Jz, a == 0, kk)
  BRANCH(Jnz, a != 0, kk)
  BRANCH(JeqK, a == kk, in->k2)
  BRANCH(JnEq, a != b, kk)
  BRANCH(JnNe, a == b, kk)
  BRANCH(JnLtS, !ops::lt_s(a, b), kk)
  BRANCH(JnLtU, !(a < b), kk)
  BRANCH(JnLeS, ops::lt_s(b, a), kk)
  BRANCH(JnLeU, !(a <= b), kk)
  BRANCH(JnEqF, !(as_float(a) == as_float(b)), kk)
  BRANCH(JnNeF, !(as_float(a) != as_float(b)), kk)
  BRANCH(JnLtF, !(as_float(a) < as_float(b)), kk)
  BRANCH(JnLeF, !(as_float(a) <= as_float(b)), kk)
op_Call : {
  const u32 back = pc + 1;
  for (std::size_t l = lo; l < hi; ++l) {
    if (m[l] == 0) continue;
    if (depth_[l] >= code_ref.max_call_depth) {
      fuel_source.hold(fuel);
      return Stop::kFault;
    }
    stack_[std::size_t{depth_[l]} * s + l] = back;
    ++depth_[l];
  }
  JUMP(in->k);
}
op_Ret : {
  // Back to each lane's caller; from the entry point, the lane is done.
  if (full) {
    // The entry point's last Ret: the whole batch is done at once.
    u32 deep = 0;
    for (u32 l = 0; l < lanes; ++l) deep |= depth_[l];
    if (deep == 0) {
      fuel_source.hold(fuel);
      return Stop::kFinished;
    }
  }
  u32 to = kNoPc;
  bool together = true;
  u32 done = 0;
  for (std::size_t l = lo; l < hi; ++l) {
    if (m[l] == 0) continue;
    if (depth_[l] == 0) {
      status_[l] = kDone;
      pc_[l] = kNoPc;
      together = false;
      ++done;
      continue;
    }
    --depth_[l];
    pc_[l] = stack_[std::size_t{depth_[l]} * s + l];
    if (to == kNoPc) to = pc_[l];
    together = together && pc_[l] == to;
  }
  if (together) JUMP(to);
  // The last lanes of the batch returned: nothing left to schedule.
  if (done == active && wait == kNoPc && at_barrier_ == 0) {
    fuel_source.hold(fuel);
    return Stop::kFinished;
  }
  goto reschedule;
}
op_Barrier : {
  // No one else can run or waits at a barrier: it releases at once.
  if (wait == kNoPc && at_barrier_ == 0) ADVANCE();
  std::uint8_t* const status = status_;
  u32* const lane_pc = pc_;
  u32* const resume = resume_;
  for (std::size_t l = lo; l < hi; ++l) {
    status[l] = m[l] != 0 ? std::uint8_t{kAtBarrier} : status[l];
  }
  for (std::size_t l = lo; l < hi; ++l) {
    lane_pc[l] = m[l] != 0 ? kNoPc : lane_pc[l];
  }
  for (std::size_t l = lo; l < hi; ++l) {
    resume[l] = m[l] != 0 ? pc + 1 : resume[l];
  }
  at_barrier_ += static_cast<u32>(active);
  goto reschedule;
}

#undef NEXT
#undef ADVANCE
#undef JUMP
#undef REG
#undef ALU1
#undef ALU2
#undef ALU3
#undef BRANCH
}
#pragma GCC diagnostic pop

}  // namespace gpu::software::machine
