// Advances particles by one time step under gravity; a particle that falls
// through the floor bounces back with some of its speed and is counted.

struct Particle {
  position: vec3<f32>,
  mass: f32,
  velocity: vec3<f32>,
  alive: u32,
}

struct SimParams {
  gravity: vec3<f32>,
  dt: f32,
  floor_height: f32,
  restitution: f32,
  count: u32,
}

struct Stats {
  bounces: atomic<u32>,
  lost: atomic<u32>,
}

@group(0) @binding(0) var<uniform> sim: SimParams;
@group(0) @binding(1) var<storage, read_write> particles: array<Particle>;
@group(1) @binding(0) var<storage, read_write> stats: Stats;

const kMaxSpeed = 100.0;

// Returns whether the particle hit the floor during this step.
fn integrate(p: ptr<function, Particle>, dt: f32) -> bool {
  (*p).velocity += sim.gravity * dt;
  let speed = length((*p).velocity);
  if (speed > kMaxSpeed) {
    (*p).velocity *= kMaxSpeed / speed;
  }
  (*p).position += (*p).velocity * dt;
  if ((*p).position.y < sim.floor_height) {
    (*p).position.y = sim.floor_height;
    (*p).velocity.y = -(*p).velocity.y * sim.restitution;
    return true;
  }
  return false;
}

@compute @workgroup_size(64)
fn advance(@builtin(global_invocation_id) gid: vec3<u32>) {
  let i = gid.x;
  if (i >= sim.count || particles[i].alive == 0u) {
    return;
  }
  var p = particles[i];
  if (integrate(&p, sim.dt)) {
    atomicAdd(&stats.bounces, 1u);
  }
  let escaped = any(abs(p.position) > vec3f(1.0e4));
  p.alive = select(1u, 0u, escaped);
  if (escaped) {
    atomicAdd(&stats.lost, 1u);
  }
  particles[i] = p;
}
