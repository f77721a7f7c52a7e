/*
 * Compares what an executor left in a row's bindings with what the row's oracle computes from the
 * same inputs. The oracle runs on a copy of the inputs, then buffers are compared word by word and
 * textures byte by byte. A buffer word is judged by its racy range if it has one, otherwise by
 * equality and then by float tolerance; only a word that fails this is looked up among the known
 * divergences. Failures take precedence over divergences, which end the case as skipped only when
 * nothing failed.
 */
#include "gpu/kernel_table.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace gpu::kernel_table {
namespace {

float as_float(std::uint32_t v) { return std::bit_cast<float>(v); }

// The absolute bound serves results near zero, where ULPs are tiny: 1e-6 against 0 is about 900
// million ULPs apart. An absolute bound of 0 switches that test off.
bool within(float got, float want, Tolerance t) {
  return ulp_distance(got, want) <= t.ulps ||
         (t.absolute > 0 && std::fabs(got - want) <= t.absolute);
}

const AnyOf* racy_word(const Contents& expected, std::size_t buffer,
                       std::size_t word) {
  for (const AnyOf& a : expected.any_of) {
    if (a.buffer == buffer && a.word == word) return &a;
  }
  return nullptr;
}

// The pointer returned is into the row, so it also identifies the entry when reasons are gathered.
// The interpreter gets null for every word and so has no excused differences.
const Divergence* divergence_at(const KernelRow& row, Executor executor,
                                std::size_t buffer, std::size_t word) {
  if (executor != Executor::kGlsl) return nullptr;
  for (const Divergence& d : row.glsl_divergences) {
    if (d.buffer != buffer) continue;
    if (std::find(d.words.begin(), d.words.end(), word) != d.words.end()) {
      return &d;
    }
  }
  return nullptr;
}

// Steps are counted per byte, which is one channel in rgba8unorm. In the other formats a byte is
// only part of a wider number, so those must match exactly.
bool texels_match(const KernelRow& row, Executor executor, std::size_t t,
                  const Bytes& want, const Bytes& have) {
  if (want.size() != have.size()) return false;
  const std::uint32_t steps =
      executor == Executor::kGlsl &&
              row.textures[t].format == shader::TexelFormat::kRgba8unorm
          ? row.glsl_unorm_steps
          : 0;
  for (std::size_t i = 0; i < want.size(); ++i) {
    const int d = static_cast<int>(want[i]) - static_cast<int>(have[i]);
    if (static_cast<std::uint32_t>(d < 0 ? -d : d) > steps) return false;
  }
  return true;
}

}  // namespace

const char* to_string(Executor executor) {
  return executor == Executor::kInterpreter ? "the interpreter"
                                            : "a GLSL driver";
}

Bounds within_ulps(std::uint32_t ulps) {
  return [ulps](Executor, const Contents&, std::size_t, std::size_t) {
    return Tolerance{ulps, 0};
  };
}

Words zeros(std::size_t n) { return Words(n, 0); }

Words random_words(std::size_t n, std::uint32_t seed) {
  Words out(n);
  std::uint32_t x = seed;
  for (auto& w : out) {
    x = x * 1664525u + 1013904223u;
    w = x;
  }
  return out;
}

std::size_t bound_bytes(const BufferSpec& b) {
  return b.bound == kWhole ? b.words.size() * 4 : b.bound;
}

// Each buffer is cut or zero-filled to what its binding sees: four words with a bound of 8 bytes
// keep the first two. The oracle thus works on the visible words only.
Contents inputs_of(const KernelRow& row) {
  Contents c;
  for (const BufferSpec& b : row.buffers) {
    Words w = b.words;
    w.resize(bound_bytes(b) / 4, 0);
    c.buffers.push_back(w);
  }
  for (const TextureSpec& t : row.textures) c.textures.push_back(t.bytes);
  return c;
}

const KernelRow& row_named(const std::string& name) {
  for (const KernelRow& row : kernel_rows()) {
    if (row.name == name) return row;
  }
  std::fprintf(stderr, "the kernel table has no row %s\n", name.c_str());
  std::abort();
}

std::uint32_t ulp_distance(float a, float b) {
  if (std::isnan(a) && std::isnan(b)) return 0;
  if (a == b) return 0;
  // Finite values and infinities are at most 0xff000000 apart, so a NaN against a number ranks
  // further than any of them.
  if (std::isnan(a) || std::isnan(b)) return 0xffffffffu;
  // Puts floats on one integer line in numeric order, with both zeros at 0. The smallest positive
  // and negative denormals become 1 and -1, so they are 2 apart.
  auto key = [](float v) {
    const std::int64_t i =
        static_cast<std::int32_t>(std::bit_cast<std::uint32_t>(v));
    return i < 0 ? -(i & 0x7fffffff) : i;
  };
  const std::int64_t d = key(a) - key(b);
  return static_cast<std::uint32_t>(
      std::min<std::int64_t>(d < 0 ? -d : d, 0xffffffff));
}

// The ASSERT and skip macros return from this function only; the caller carries on after it.
void expect_results(const KernelRow& row, Executor executor,
                    const Contents& got) {
  const Contents inputs = inputs_of(row);
  Contents expected = inputs;
  row.expect(expected);
  ASSERT_EQ(expected.buffers.size(), got.buffers.size());
  std::vector<const Divergence*> diverged;
  for (std::size_t b = 0; b < expected.buffers.size(); ++b) {
    const Words& want = expected.buffers[b];
    const Words& have = got.buffers[b];
    ASSERT_EQ(want.size(), have.size()) << "buffer " << b;
    int reported = 0;
    // The limit counts reported words only, so excused ones do not use it up.
    for (std::size_t i = 0; i < want.size() && reported < 8; ++i) {
      bool same = want[i] == have[i];
      if (const AnyOf* racy = racy_word(expected, b, i)) {
        // The range replaces the equality test: with lo 1 and hi 4, a 3 passes whatever the oracle
        // left in that word.
        same = have[i] >= racy->lo && have[i] <= racy->hi;
      } else if (row.buffers[b].floats && !same) {
        const Tolerance t =
            row.bounds ? row.bounds(executor, inputs, b, i) : Tolerance{};
        same = within(as_float(have[i]), as_float(want[i]), t);
      }
      if (same) continue;
      if (const Divergence* d = divergence_at(row, executor, b, i)) {
        if (std::find(diverged.begin(), diverged.end(), d) == diverged.end()) {
          diverged.push_back(d);
        }
        continue;
      }
      ++reported;
      ADD_FAILURE() << "on " << to_string(executor) << ", buffer ("
                    << row.buffers[b].group << ", " << row.buffers[b].binding
                    << ") word " << i << ": expected " << want[i] << " ("
                    << as_float(want[i]) << "), got " << have[i] << " ("
                    << as_float(have[i]) << ")";
    }
  }
  ASSERT_EQ(expected.textures.size(), got.textures.size());
  for (std::size_t t = 0; t < expected.textures.size(); ++t) {
    if (texels_match(row, executor, t, expected.textures[t], got.textures[t])) {
      continue;
    }
    // texels_match() has found a difference, so this fails and prints both byte lists.
    EXPECT_EQ(expected.textures[t], got.textures[t])
        << "on " << to_string(executor) << ", texture ("
        << row.textures[t].group << ", " << row.textures[t].binding << ")";
  }
  // A skip here would hide nothing but the excused words, since a failure recorded earlier in the
  // test returns first.
  if (diverged.empty() || ::testing::Test::HasFailure()) return;
  std::string why;
  for (const Divergence* d : diverged)
    why += (why.empty() ? "" : "; ") + d->why;
  GTEST_SKIP() << "known divergence from the interpreter on "
               << to_string(executor) << ": " << why;
}

}  // namespace gpu::kernel_table
