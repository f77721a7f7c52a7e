// For every n of the input: the number of Collatz steps to reach 1
// (capped), the highest value on the way, and a category for the result.
// Control flow of every kind: a loop with continuing and break if, a while
// that strips factors of two, a switch with case lists, early returns.

struct Result {
  steps: u32,
  peak: u32,
  category: i32,
}

@group(0) @binding(0) var<storage, read> starts: array<u32>;
@group(0) @binding(1) var<storage, read_write> results: array<Result>;

const kMaxSteps = 1000u;

fn classify(steps: u32) -> i32 {
  switch (steps % 8u) {
    case 0u, 4u: {
      return 0;
    }
    case 1u, 3u, 5u: {
      return 1;
    }
    case 2u: {
      return 2;
    }
    default: {
      return -1;
    }
  }
}

@compute @workgroup_size(32)
fn collatz(@builtin(global_invocation_id) gid: vec3<u32>) {
  let i = gid.x;
  if (i >= arrayLength(&starts)) {
    return;
  }
  var n = starts[i];
  var steps = 0u;
  var peak = n;
  if (n == 0u) {
    results[i] = Result(0u, 0u, -1);
    return;
  }
  loop {
    if (n == 1u) {
      break;
    }
    if ((n & 1u) == 1u) {
      // 3n + 1 would overflow: stop counting rather than wrap around.
      if (n > 0x55555554u) {
        steps = kMaxSteps;
        break;
      }
      n = 3u * n + 1u;
      peak = max(peak, n);
      steps++;
      continue;
    }
    // Halve as often as n is even, in one go.
    let zeros = firstTrailingBit(n);
    var k = 0u;
    while (k < zeros) {
      n >>= 1u;
      k += 1u;
    }
    steps += zeros;

    continuing {
      break if steps >= kMaxSteps;
    }
  }
  var category = classify(steps);
  if (steps >= kMaxSteps) {
    category = 3;
  } else if (peak > 1000000u && category != -1) {
    category += 10;
  }
  results[i] = Result(steps, peak, category);
}
