// The stable solver's contacts swept several at a time, one group of rows to a lane of the
// processor's vectors. Each lane does what solveContact does, operation for operation and in
// the same order (the build fuses no product into a sum), so a lane's results have the bits of
// sweeping its rows one at a time; only which rows run side by side differs, and the rows of
// one step share no movable body.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "engine_assert.h"
#include "stable_solver.h"

#if !defined(ENGINE_DISABLE_SIMD) && defined(__GNUC__) && defined(__SSE2__)
#define LANES_WIDE 1
#if defined(__x86_64__)
#define LANES_AVX2 1
#endif
#endif

namespace {
using SolverBody = StableSolver::SolverBody;
using Correction = StableSolver::Correction;
using ContactRows = StableSolver::ContactRows;

// A contact's fields in a slot, each a float per lane.
enum Field : uint32_t {
  // Vectors take three fields in a row, x, y and z, so the numbers step by three; from kMassN on a
  // field is one scalar. Field f of lane i is float f * W + i of the slot: with eight lanes, the y
  // of kT1 in lane 2 is float 4 * 8 + 2 = 34.
  kN = 0,
  kT1 = 3,
  kT2 = 6,
  // From here to kIBtw the order must be that of kOutRAn to kOutIBtw, because buildLaneRows copies
  // the whole stretch with one memcpy. The static_assert there compares the spans, not the order
  // inside them.
  kRAn = 9,
  kRBn = 12,
  kRAt1 = 15,
  kRBt1 = 18,
  kRAt2 = 21,
  kRBt2 = 24,
  kIAn = 27,
  kIBn = 30,
  kIAt1 = 33,
  kIBt1 = 36,
  kIAt2 = 39,
  kIBt2 = 42,
  kIAtw = 45,
  kIBtw = 48,
  // The four masses also move in one copy, so they stay together and in the order of kOutMassN to
  // kOutMassTw.
  kMassN = 51,
  kMassT1,
  kMassT2,
  kMassTw,
  kTarget,
  kCorrectionTarget,
  kMu,
  // The five accumulated impulses stay next to each other: buildLaneRows zeroes them with one
  // memset from kNormal to kCorrection.
  kNormal,
  kFriction1,
  kFriction2,
  kTwist,
  kCorrection,
  kFields
};

// What building a contact's rows reads of the contact and its bodies, a float per lane, and
// what it makes.
enum BuildIn : uint32_t {
  // Points and positions carry their w and take four floats; the normal takes three, which is why
  // kDepth follows it at 11.
  kPointA = 0,
  kPointB = 4,
  kNormalIn = 8,
  kDepth = 11,
  kPositionA = 12,
  kPositionB = 16,
  kTurnA = 20,  // the orientation: s, then v with its w
  kTurnB = 25,
  // Nine floats, row after row of the matrix, as buildRows multiplies them.
  kInertiaA = 30,
  kInertiaB = 39,
  kInvMassA = 48,
  kInvMassB = 49,
  kFrictionA = 50,
  kFrictionB = 51,
  kBuildIn
};
enum BuildOut : uint32_t {
  kOutT1 = 0,  // with its w
  kOutT2 = 4,
  kOutRAn = 7,
  kOutRBn = 10,
  kOutRAt1 = 13,
  kOutRBt1 = 16,
  kOutRAt2 = 19,
  kOutRBt2 = 22,
  kOutIAn = 25,
  kOutIBn = 28,
  kOutIAt1 = 31,
  kOutIBt1 = 34,
  kOutIAt2 = 37,
  kOutIBt2 = 40,
  kOutIAtw = 43,
  kOutIBtw = 46,
  kOutMassN = 49,
  kOutMassT1,
  kOutMassT2,
  kOutMassTw,
  kOutMu,
  kOutTarget,
  kOutCorrectionTarget,
  kOutLocalA,  // four each
  kOutLocalB = kOutLocalA + 4,
  kBuildOut = kOutLocalB + 4
};

#if defined(LANES_WIDE)
// The vectors never cross a call: every function here is inlined into the sweep of its width,
// so what the 32-byte vectors' passing would be without AVX does not matter (the compiler
// tells of it at the file's end: the whole file is spared the warning).
#pragma GCC diagnostic ignored "-Wpsabi"

template <int W>
struct LaneTypes;
// A vector of floats and one of 32-bit integers with the same number of lanes: comparing two F
// gives an M, with all bits set in the lanes where the comparison holds and zero in the others.
template <>
struct LaneTypes<4> {
  typedef float F __attribute__((vector_size(16)));
  typedef int32_t M __attribute__((vector_size(16)));
};
template <>
struct LaneTypes<8> {
  typedef float F __attribute__((vector_size(32)));
  typedef int32_t M __attribute__((vector_size(32)));
};

// The arithmetic is written once for a width W of 4 or 8. An F holds one value of W different
// contacts, and a V3 holds W vectors with their x, y and z apart, so the formulas read like those
// for a single contact.
template <int W>
struct Lanes {
  using F = typename LaneTypes<W>::F;
  using M = typename LaneTypes<W>::M;
  struct V3 {
    F x, y, z;
  };

  // Copied with memcpy, so the pointer needs no vector alignment: slots live in a plain vector of
  // floats.
  [[gnu::always_inline]] static F load(const float* p) {
    F x;
    std::memcpy(&x, p, sizeof x);
    return x;
  }
  [[gnu::always_inline]] static void store(float* p, F x) { std::memcpy(p, &x, sizeof x); }
  [[gnu::always_inline]] static V3 load3(const float* p) {
    return {load(p), load(p + W), load(p + 2 * W)};
  }
  // The x and y products are added first, then z. Another grouping would round differently and
  // lose the equality of bits with the one-at-a-time sweep.
  [[gnu::always_inline]] static F dot(const V3& a, const V3& b) {
    return a.x * b.x + a.y * b.y + a.z * b.z;
  }
  [[gnu::always_inline]] static V3 sub(const V3& a, const V3& b) {
    return {a.x - b.x, a.y - b.y, a.z - b.z};
  }
  [[gnu::always_inline]] static V3 add(const V3& a, const V3& b) {
    return {a.x + b.x, a.y + b.y, a.z + b.z};
  }
  [[gnu::always_inline]] static V3 scale(const V3& a, F k) { return {a.x * k, a.y * k, a.z * k}; }
  // Both values are already computed in every lane and the mask only chooses. A division by zero
  // in a lane that is not chosen therefore leaves no trace in the result.
  [[gnu::always_inline]] static F select(M m, const F& a, const F& b) { return m ? a : b; }
  [[gnu::always_inline]] static V3 pick(M m, const V3& a, const V3& b) {
    return {m ? a.x : b.x, m ? a.y : b.y, m ? a.z : b.z};
  }

  // The eight floats of each lane's 32-byte record (a SolverBody, a Correction) turned into
  // eight columns, the record's k-th float of every lane in column k, and back.
  [[gnu::always_inline]] static void transpose4(F& a, F& b, F& c, F& d) {
    if constexpr (W == 4) {
      // Indices 0-3 name the first operand's floats and 4-7 the second's. t0 becomes a0 b0 a1 b1
      // and t2 c0 d0 c1 d1; joining their first halves gives a0 b0 c0 d0, which is column 0.
      const F t0 = __builtin_shufflevector(a, b, 0, 4, 1, 5);
      const F t1 = __builtin_shufflevector(a, b, 2, 6, 3, 7);
      const F t2 = __builtin_shufflevector(c, d, 0, 4, 1, 5);
      const F t3 = __builtin_shufflevector(c, d, 2, 6, 3, 7);
      a = __builtin_shufflevector(t0, t2, 0, 1, 4, 5);
      b = __builtin_shufflevector(t0, t2, 2, 3, 6, 7);
      c = __builtin_shufflevector(t1, t3, 0, 1, 4, 5);
      d = __builtin_shufflevector(t1, t3, 2, 3, 6, 7);
    }
  }
  [[gnu::always_inline]] static void transpose(F (&r)[8]) {
    if constexpr (W == 8) {
      F t[8], u[8];
      // The shuffles first stay inside each vector's 16-byte halves. Rows 0 and 1 interleave to
      // r0[0] r1[0] r0[1] r1[1] in the low half and the same of floats 4 and 5 in the high one;
      // the second round joins pairs into the same float of four rows.
      for (int i = 0; i < 8; i += 2) {
        t[i] = __builtin_shufflevector(r[i], r[i + 1], 0, 8, 1, 9, 4, 12, 5, 13);
        t[i + 1] = __builtin_shufflevector(r[i], r[i + 1], 2, 10, 3, 11, 6, 14, 7, 15);
      }
      for (int i = 0; i < 8; i += 4) {
        u[i] = __builtin_shufflevector(t[i], t[i + 2], 0, 1, 8, 9, 4, 5, 12, 13);
        u[i + 1] = __builtin_shufflevector(t[i], t[i + 2], 2, 3, 10, 11, 6, 7, 14, 15);
        u[i + 2] = __builtin_shufflevector(t[i + 1], t[i + 3], 0, 1, 8, 9, 4, 5, 12, 13);
        u[i + 3] = __builtin_shufflevector(t[i + 1], t[i + 3], 2, 3, 10, 11, 6, 7, 14, 15);
      }
      // The last round joins the halves across: the low halves of u[0] and u[4] hold float 0 of
      // rows 0-3 and of rows 4-7, so together they are column 0, and the high halves are column 4.
      for (int k = 0; k < 4; ++k) {
        r[k] = __builtin_shufflevector(u[k], u[k + 4], 0, 1, 2, 3, 8, 9, 10, 11);
        r[k + 4] = __builtin_shufflevector(u[k], u[k + 4], 4, 5, 6, 7, 12, 13, 14, 15);
      }
    } else {
      transpose4(r[0], r[1], r[2], r[3]);
      transpose4(r[4], r[5], r[6], r[7]);
    }
  }
  // With four lanes, columns 0-3 hold the records' first halves and 4-7 their second.
  [[gnu::always_inline]] static void gather(const void* const* rows, F (&c)[8]) {
    for (int i = 0; i < W; ++i) {
      if constexpr (W == 8) {
        std::memcpy(&c[i], rows[i], sizeof(F));
      } else {
        std::memcpy(&c[i], rows[i], sizeof(F));
        std::memcpy(&c[i + 4], static_cast<const char*>(rows[i]) + sizeof(F), sizeof(F));
      }
    }
    transpose(c);
  }
  // Row i is written to rows[i] unless that is null.
  [[gnu::always_inline]] static void scatter(const F (&c)[8], void* const* rows) {
    F r[8];
    for (int k = 0; k < 8; ++k) r[k] = c[k];
    transpose(r);
    for (int i = 0; i < W; ++i) {
      if (!rows[i]) continue;
      if constexpr (W == 8) {
        std::memcpy(rows[i], &r[i], sizeof(F));
      } else {
        std::memcpy(rows[i], &r[i], sizeof(F));
        std::memcpy(static_cast<char*>(rows[i]) + sizeof(F), &r[i + 4], sizeof(F));
      }
    }
  }
  // gather and scatter copy 32 bytes a record whatever the type says, so a field added to either
  // type would break them.
  static_assert(sizeof(SolverBody) == 32 && sizeof(Correction) == 32);

  // The rows of W contacts, each lane doing what addContact does, in its order.
  [[gnu::always_inline]] static void buildRows(const float* in, float* out, float dt) {
    const auto get = [in](uint32_t field) __attribute__((always_inline)) {
      return load(in + field * W);
    };
    const auto get3 = [in](uint32_t field) __attribute__((always_inline)) {
      return load3(in + field * W);
    };
    const auto put = [out](uint32_t field, const F& x) __attribute__((always_inline)) {
      store(out + field * W, x);
    };
    const auto put3 = [out](uint32_t field, const V3& x) __attribute__((always_inline)) {
      store(out + field * W, x.x);
      store(out + (field + 1) * W, x.y);
      store(out + (field + 2) * W, x.z);
    };
    // Adding a scalar to this vector of zeros is how a constant is spread over all lanes below.
    const F zero = {};
    const F one = zero + 1.0f;
    const auto cross = [](const V3& a, const V3& b) __attribute__((always_inline)) {
      return V3{a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
    };
    // The division runs in every lane, but a k of zero, as for two bodies with neither inverse
    // mass nor inverse inertia, yields 0 instead of infinity. With a mass of 0 that row's impulse
    // never moves. A k of 4 gives 0.25.
    const auto inverseOrZero = [&](const F& k) __attribute__((always_inline)) {
      return select(k > zero, one / k, zero);
    };

    const V3 rA = sub(get3(kPointA), get3(kPositionA));
    const V3 rB = sub(get3(kPointB), get3(kPositionB));
    const F rAw = get(kPointA + 3) - get(kPositionA + 3);
    const F rBw = get(kPointB + 3) - get(kPositionB + 3);
    const V3 n = get3(kNormalIn);
    // The tangents: (n.y, -n.x, 0) or (0, n.z, -n.y), normalised with its w of 0.
    V3 t1;
    {
      // The assignment only gives absX a value to overwrite; the loop sets each lane.
      F absX = n.x;
      for (int i = 0; i < W; ++i) absX[i] = std::fabs(n.x[i]);
      // For a unit normal either choice has a length well above zero: past the threshold n.x
      // itself is in u, and otherwise y and z hold at least about two thirds of the squared
      // length. The normal (0, 1, 0) takes the second form, u = (0, 0, -1).
      const M steep = absX > zero + 0.57735f;
      const V3 u = {select(steep, n.y, zero), select(steep, -n.x, n.z), select(steep, zero, -n.y)};
      // The added zero keeps the place of the w in a four-component length, so the operations
      // match those on a whole vector.
      F length = ((u.x * u.x + u.y * u.y) + u.z * u.z) + zero * zero;
      for (int i = 0; i < W; ++i) length[i] = std::sqrt(length[i]);
      const F inverse = one / length;
      t1 = scale(u, inverse);
      put(kOutT1 + 3, zero * inverse);
    }
    // Both factors are unit vectors at right angles, so t2 needs no normalising. With n = (0, 1,
    // 0) and t1 = (0, 0, -1) it is (-1, 0, 0).
    const V3 t2 = cross(n, t1);
    // The product of a spin with cross(r, n) is the speed along n that the spin gives the contact
    // point. Stored once here, it leaves the sweep only dot products.
    const V3 rAn = cross(rA, n), rBn = cross(rB, n);
    const V3 rAt1 = cross(rA, t1), rBt1 = cross(rB, t1);
    const V3 rAt2 = cross(rA, t2), rBt2 = cross(rB, t2);
    const auto mul = [&](uint32_t inertia, const V3& x) __attribute__((always_inline)) {
      const auto m = [&](int k) __attribute__((always_inline)) { return get(inertia + k); };
      return V3{(m(0) * x.x + m(1) * x.y) + m(2) * x.z, (m(3) * x.x + m(4) * x.y) + m(5) * x.z,
                (m(6) * x.x + m(7) * x.y) + m(8) * x.z};
    };
    // Inverse inertia times lever: the change of spin that a unit impulse along the direction
    // causes. The sweeps and the warm start scale these by the impulse and never touch the
    // matrices.
    const V3 iAn = mul(kInertiaA, rAn), iBn = mul(kInertiaB, rBn);
    const V3 iAt1 = mul(kInertiaA, rAt1), iBt1 = mul(kInertiaB, rBt1);
    const V3 iAt2 = mul(kInertiaA, rAt2), iBt2 = mul(kInertiaB, rBt2);
    // Twist turns about the normal itself, so it has no lever, and its mass below has no share of
    // the linear masses.
    const V3 iAtw = mul(kInertiaA, n), iBtw = mul(kInertiaB, n);
    const F mA = get(kInvMassA), mB = get(kInvMassB);
    put3(kOutT1, t1), put3(kOutT2, t2);
    put3(kOutRAn, rAn), put3(kOutRBn, rBn), put3(kOutRAt1, rAt1), put3(kOutRBt1, rBt1);
    put3(kOutRAt2, rAt2), put3(kOutRBt2, rBt2);
    put3(kOutIAn, iAn), put3(kOutIBn, iBn), put3(kOutIAt1, iAt1), put3(kOutIBt1, iBt1);
    put3(kOutIAt2, iAt2), put3(kOutIBt2, iBt2), put3(kOutIAtw, iAtw), put3(kOutIBtw, iBtw);
    // The sum is how much a unit impulse changes the relative speed along the row, and its inverse
    // turns a speed error into an impulse. Two inverse masses of 1 hit through their centres give
    // 2, so a mass of 0.5.
    put(kOutMassN, inverseOrZero(((mA + mB) + dot(rAn, iAn)) + dot(rBn, iBn)));
    put(kOutMassT1, inverseOrZero(((mA + mB) + dot(rAt1, iAt1)) + dot(rBt1, iBt1)));
    put(kOutMassT2, inverseOrZero(((mA + mB) + dot(rAt2, iAt2)) + dot(rBt2, iBt2)));
    put(kOutMassTw, inverseOrZero(dot(n, iAtw) + dot(n, iBtw)));
    {
      const F a = get(kFrictionA), b = get(kFrictionB);
      F root = a * b;
      for (int i = 0; i < W; ++i) root[i] = std::sqrt(root[i]);
      // The geometric mean of the two frictions: 0.4 and 0.9 give the root of 0.36, 0.6. Equal
      // frictions are taken as they are, so no rounding of the root can alter them.
      put(kOutMu, select(a == b, a, root));
    }
    {
      const F depth = get(kDepth);
      // Overlap up to the slop asks for no push. What is beyond it is turned into a speed by the
      // bias over dt, so a dt of zero must not arrive here, and that speed is capped at
      // kMaxPushSpeed.
      const F beyond = depth - StableSolver::kContactSlop;
      const F push = (zero + StableSolver::kContactBias / dt) * select(beyond < zero, zero, beyond);
      const F limit = zero + StableSolver::kMaxPushSpeed;
      const F closing = select(limit < push, limit, push);
      const M deep = depth > zero + StableSolver::kDeepOverlap;
      // The closing speed goes to one of two places. A deep overlap puts it into the real
      // velocities through the normal row's target; a shallower one puts it into the separate
      // correction velocities. The other target is zero, so no overlap is pushed out twice.
      put(kOutTarget, select(deep, closing, zero));
      put(kOutCorrectionTarget, select(deep, zero, closing));
    }
    // The points in the bodies' frames: Rotate(Conjugate(q), r), its w too.
    const auto local = [&](uint32_t turn, const V3& r, const F& rw, uint32_t field)
        __attribute__((always_inline)) {
      // The conjugate keeps s and negates v, which turns the world offset back into the body's
      // frame.
      const F qs = get(turn);
      const V3 qv = {-get(turn + 1), -get(turn + 2), -get(turn + 3)};
      const F qw = -get(turn + 4);
      // The rotation is 2(v.r)v + (s*s - v.v)r + 2s(v x r). For a quarter turn about z, the
      // conjugate has s = 0.7071 and v = (0, 0, -0.7071); r = (0, 1, 0) then gives 0 + 0 + 1.4142
      // * (0.7071, 0, 0), which is (1, 0, 0).
      const F along = (zero + 2.0f) * dot(qv, r);
      const F keep = qs * qs - dot(qv, qv);
      const F spin = (zero + 2.0f) * qs;
      const V3 c = cross(qv, r);
      put3(field, add(add(scale(qv, along), scale(r, keep)), scale(c, spin)));
      put(field + 3, (qw * along + rw * keep) + zero * spin);
    };
    local(kTurnA, rA, rAw, kOutLocalA);
    local(kTurnB, rB, rBw, kOutLocalB);
  }

  // The warm start of one step: every lane's pair's impulses applied to its bodies, contact
  // after contact, as warmStartGroup does.
  [[gnu::always_inline]] static void warmStep(const uint32_t* bodyA, const uint32_t* bodyB,
                                              const uint32_t* count, uint32_t slots,
                                              const float* data, SolverBody* bodies) {
    const void* rowsA[W];
    const void* rowsB[W];
    // A lane without a pair has both indices 0 from layOutLanes, so body 0 is gathered in its
    // place; its count of 0 later keeps the result from being written.
    for (int i = 0; i < W; ++i) rowsA[i] = &bodies[bodyA[i]], rowsB[i] = &bodies[bodyB[i]];
    F colsA[8], colsB[8];
    gather(rowsA, colsA);
    gather(rowsB, colsB);
    const auto v3 = [](const F* c) __attribute__((always_inline)) { return V3{c[0], c[1], c[2]}; };
    V3 vA = v3(colsA), wA = v3(colsA + 4), vB = v3(colsB), wB = v3(colsB + 4);
    // A body's record holds the velocity in floats 0-2, the inverse mass in 3 and the spin in 4-6.
    const F mA = colsA[3], mB = colsB[3];
    // Counts are copied into signed lanes because the masks come from signed comparisons.
    M counts;
    std::memcpy(&counts, count, sizeof counts);
    for (uint32_t j = 0; j < slots; ++j) {
      // A slot is kFields vectors long: with 63 fields and eight lanes, slot 1 starts 504 floats
      // after slot 0.
      const float* c = data + static_cast<size_t>(j) * kFields * W;
      const auto at = [c](uint32_t field) __attribute__((always_inline)) { return c + field * W; };
      const F normal = load(at(kNormal)), f1 = load(at(kFriction1));
      const F f2 = load(at(kFriction2)), twist = load(at(kTwist));
      // The twist impulse is missing here on purpose: it turns the bodies and does not push them.
      const V3 p = add(add(scale(load3(at(kN)), normal), scale(load3(at(kT1)), f1)),
                       scale(load3(at(kT2)), f2));
      const V3 turnA = add(add(add(scale(load3(at(kIAn)), normal), scale(load3(at(kIAt1)), f1)),
                               scale(load3(at(kIAt2)), f2)),
                           scale(load3(at(kIAtw)), twist));
      const V3 turnB = add(add(add(scale(load3(at(kIBn)), normal), scale(load3(at(kIBt1)), f1)),
                               scale(load3(at(kIBt2)), f2)),
                           scale(load3(at(kIBtw)), twist));
      // With counts 3, 1, 2 and 0, slot 1 is active in lanes 0 and 2 only. The other lanes keep
      // the velocities they had after their own last contact.
      const M active = counts > static_cast<int32_t>(j);
      vA = pick(active, sub(vA, scale(p, mA)), vA);
      wA = pick(active, sub(wA, turnA), wA);
      vB = pick(active, add(vB, scale(p, mB)), vB);
      wB = pick(active, add(wB, turnB), wB);
    }
    const auto put = [](F * c, const V3& x) __attribute__((always_inline)) {
      c[0] = x.x, c[1] = x.y, c[2] = x.z;
    };
    put(colsA, vA), put(colsA + 4, wA), put(colsB, vB), put(colsB + 4, wB);
    void* outA[W];
    void* outB[W];
    // The step's movable bodies must differ between lanes: each lane writes back a whole record,
    // and of two lanes holding the same body the later would erase the earlier's change. A body
    // that does not move may be shared, as it is only read.
    for (int i = 0; i < W; ++i) {
      outA[i] = count[i] != 0 && bodies[bodyA[i]].movable ? &bodies[bodyA[i]] : nullptr;
      outB[i] = count[i] != 0 && bodies[bodyB[i]].movable ? &bodies[bodyB[i]] : nullptr;
    }
    scatter(colsA, outA);
    scatter(colsB, outB);
  }

  // One step: every lane's pair, its contacts one after another, the velocities gathered
  // before and scattered after.
  [[gnu::always_inline]] static void sweepStep(const uint32_t* bodyA, const uint32_t* bodyB,
                                               const uint32_t* count, uint32_t slots, float* data,
                                               SolverBody* bodies, Correction* correction) {
    const void* rowsA[W];
    const void* rowsB[W];
    const void* correctionA[W];
    const void* correctionB[W];
    for (int i = 0; i < W; ++i) {
      rowsA[i] = &bodies[bodyA[i]];
      rowsB[i] = &bodies[bodyB[i]];
      correctionA[i] = &correction[bodyA[i]];
      correctionB[i] = &correction[bodyB[i]];
    }
    // Each body has two records: its real velocity, and a correction velocity that only the
    // overlap row below reads and changes.
    F bodyColsA[8], bodyColsB[8], corrColsA[8], corrColsB[8];
    gather(rowsA, bodyColsA);
    gather(rowsB, bodyColsB);
    gather(correctionA, corrColsA);
    gather(correctionB, corrColsB);
    const auto v3 = [](const F* c) __attribute__((always_inline)) { return V3{c[0], c[1], c[2]}; };
    V3 vA = v3(bodyColsA), wA = v3(bodyColsA + 4), vB = v3(bodyColsB), wB = v3(bodyColsB + 4);
    V3 cvA = v3(corrColsA), cwA = v3(corrColsA + 4), cvB = v3(corrColsB), cwB = v3(corrColsB + 4);
    const F mA = bodyColsA[3], mB = bodyColsB[3];
    M counts;
    std::memcpy(&counts, count, sizeof counts);
    const F zero = {};

    // Slots below every pair's count need no masks: lanes without a pair are never written.
    uint32_t full = slots;
    // Counts 3, 0, 2 and 3 give full = 2: slots 0 and 1 run unmasked and slot 2 needs the masks.
    // The empty lane is left out of the minimum, or it would force masks everywhere.
    for (int i = 0; i < W; ++i)
      if (count[i] != 0) full = std::min(full, count[i]);
    // Each contact starts from the velocities its predecessor left, so the contacts of a pair
    // cannot trade places without changing the result.
    for (uint32_t j = 0; j < slots; ++j) {
      float* c = data + static_cast<size_t>(j) * kFields * W;
      const auto at = [c](uint32_t field) __attribute__((always_inline)) { return c + field * W; };
      const M active = counts > static_cast<int32_t>(j);
      const V3 n = load3(at(kN));
      const F mu = load(at(kMu));
      // Twist and friction are limited by the normal impulse as it stood before this contact's
      // normal row ran. A contact that starts at 0 therefore gets no friction until its normal row
      // has built up an impulse.
      const F normalBefore = load(at(kNormal));

      // Twist.
      V3 nwA, nwB;
      {
        const F value = dot(n, wB) - dot(n, wA);
        const F limit = mu * StableSolver::kTwistRadius * normalBefore;
        const F old = load(at(kTwist));
        const F wanted = old - load(at(kMassTw)) * value;
        // std::clamp: the lower bound first, then the upper.
        const F low = -limit;
        const F raised = wanted < low ? low : wanted;
        const F twist = limit < raised ? limit : raised;
        store(at(kTwist), twist);
        // The total is clamped, not the step, and only the difference reaches the bodies. With old
        // 0, mass 1, a relative spin of 3 and a limit of 2, wanted is -3, the total becomes -2 and
        // -2 is applied.
        const F applied = twist - old;
        nwA = sub(wA, scale(load3(at(kIAtw)), applied));
        nwB = add(wB, scale(load3(at(kIBtw)), applied));
      }

      // Friction along t1 and t2.
      V3 nvA, nvB;
      {
        const V3 t1 = load3(at(kT1)), t2 = load3(at(kT2));
        // Twist left the linear velocities alone, so vA and vB are still current here, while the
        // spins must be the updated nwA and nwB.
        const V3 dv = sub(vB, vA);
        const F value1 = dot(t1, dv) + dot(load3(at(kRBt1)), nwB) - dot(load3(at(kRAt1)), nwA);
        const F value2 = dot(t2, dv) + dot(load3(at(kRBt2)), nwB) - dot(load3(at(kRAt2)), nwA);
        const F old1 = load(at(kFriction1)), old2 = load(at(kFriction2));
        // Both impulses are found from the same velocities before either is applied, so they can
        // be limited together as one vector.
        F f1 = old1 - load(at(kMassT1)) * value1, f2 = old2 - load(at(kMassT2)) * value2;
        const F limit = mu * normalBefore;
        const F squared = f1 * f1 + f2 * f2;
        // The limit is a circle, compared in squares to put off the root. An impulse of (3, 4)
        // against a limit of 2.5 has 25 > 6.25, so the factor is 2.5 / 5 and it becomes (1.5, 2).
        const M over = squared > limit * limit;
        bool anyOver = false;
        for (int i = 0; i < W; ++i) anyOver = anyOver || over[i];
        // The root and the division are skipped when no lane slides. When some lane does, the
        // others may divide 0 by 0, but the mask keeps their f1 and f2.
        if (anyOver) {
          F root = squared;
          for (int i = 0; i < W; ++i) root[i] = std::sqrt(squared[i]);
          const F factor = limit / root;
          f1 = over ? f1 * factor : f1;
          f2 = over ? f2 * factor : f2;
        }
        store(at(kFriction1), f1);
        store(at(kFriction2), f2);
        const F d1 = f1 - old1, d2 = f2 - old2;
        const V3 p = add(scale(t1, d1), scale(t2, d2));
        nvA = sub(vA, scale(p, mA));
        nvB = add(vB, scale(p, mB));
        nwA = sub(nwA, add(scale(load3(at(kIAt1)), d1), scale(load3(at(kIAt2)), d2)));
        nwB = add(nwB, add(scale(load3(at(kIBt1)), d1), scale(load3(at(kIBt2)), d2)));
      }

      const V3 rAn = load3(at(kRAn)), rBn = load3(at(kRBn));
      const V3 iAn = load3(at(kIAn)), iBn = load3(at(kIBn));
      const F massN = load(at(kMassN));
      // Normal.
      {
        // Friction has changed all four velocities, so the normal row reads the new ones; running
        // last of the three, it leaves the approach speed as its target asks.
        const F value = dot(n, sub(nvB, nvA)) + dot(rBn, nwB) - dot(rAn, nwA);
        const F old = normalBefore;
        const F wanted = old + massN * (load(at(kTarget)) - value);
        // A contact may push but not pull, so the total stays at or above zero. The applied part
        // may still be negative: an old total of 2 and a wanted 1.5 take 0.5 back.
        const F normal = wanted < zero ? zero : wanted;
        store(at(kNormal), normal);
        const F applied = normal - old;
        nvA = sub(nvA, scale(n, applied * mA));
        nvB = add(nvB, scale(n, applied * mB));
        nwA = sub(nwA, scale(iAn, applied));
        nwB = add(nwB, scale(iBn, applied));
      }

      // The overlap's correction.
      V3 ncvA, ncvB, ncwA, ncwB;
      {
        // The same row as the normal one, with its lever, inertia and mass, but run on the
        // correction velocities. The speed that moves shallow overlaps apart thus never enters the
        // bodies' real velocities.
        const F value = dot(n, sub(cvB, cvA)) + dot(rBn, cwB) - dot(rAn, cwA);
        const F old = load(at(kCorrection));
        const F wanted = old + massN * (load(at(kCorrectionTarget)) - value);
        const F impulse = wanted < zero ? zero : wanted;
        store(at(kCorrection), impulse);
        const F applied = impulse - old;
        ncvA = sub(cvA, scale(n, applied * mA));
        ncvB = add(cvB, scale(n, applied * mB));
        ncwA = sub(cwA, scale(iAn, applied));
        ncwB = add(cwB, scale(iBn, applied));
      }

      if (j < full) {
        vA = nvA, vB = nvB, wA = nwA, wB = nwB;
        cvA = ncvA, cvB = ncvB, cwA = ncwA, cwB = ncwB;
        continue;
      }
      // A lane whose pair has fewer contacts keeps its velocities.
      vA = pick(active, nvA, vA), vB = pick(active, nvB, vB);
      wA = pick(active, nwA, wA), wB = pick(active, nwB, wB);
      cvA = pick(active, ncvA, cvA), cvB = pick(active, ncvB, cvB);
      cwA = pick(active, ncwA, cwA), cwB = pick(active, ncwB, cwB);
    }

    const auto put = [](F * c, const V3& x) __attribute__((always_inline)) {
      c[0] = x.x, c[1] = x.y, c[2] = x.z;
    };
    // Only floats 0-2 and 4-6 of the columns are replaced; 3 and 7 go back with the bits they were
    // gathered with.
    put(bodyColsA, vA), put(bodyColsA + 4, wA), put(bodyColsB, vB), put(bodyColsB + 4, wB);
    put(corrColsA, cvA), put(corrColsA + 4, cwA), put(corrColsB, cvB), put(corrColsB + 4, cwB);
    // Only the bodies some row may move are written: others (the ground) may be read by
    // lanes on other threads meanwhile.
    void* outA[W];
    void* outB[W];
    void* outCorrectionA[W];
    void* outCorrectionB[W];
    for (int i = 0; i < W; ++i) {
      // Both records of a body follow the same test, so a body is either written in full or left
      // alone.
      const bool a = count[i] != 0 && bodies[bodyA[i]].movable;
      const bool b = count[i] != 0 && bodies[bodyB[i]].movable;
      outA[i] = a ? &bodies[bodyA[i]] : nullptr;
      outB[i] = b ? &bodies[bodyB[i]] : nullptr;
      outCorrectionA[i] = a ? &correction[bodyA[i]] : nullptr;
      outCorrectionB[i] = b ? &correction[bodyB[i]] : nullptr;
    }
    scatter(bodyColsA, outA);
    scatter(bodyColsB, outB);
    scatter(corrColsA, outCorrectionA);
    scatter(corrColsB, outCorrectionB);
  }
};

void sweepStep4(const uint32_t* a, const uint32_t* b, const uint32_t* count, uint32_t slots,
                float* data, SolverBody* bodies, Correction* correction) {
  Lanes<4>::sweepStep(a, b, count, slots, data, bodies, correction);
}

void buildRows4(const float* in, float* out, float dt) { Lanes<4>::buildRows(in, out, dt); }

void warmStep4(const uint32_t* a, const uint32_t* b, const uint32_t* count, uint32_t slots,
               const float* data, SolverBody* bodies) {
  Lanes<4>::warmStep(a, b, count, slots, data, bodies);
}

#if defined(LANES_AVX2)
// Only the functions with this attribute may hold AVX2 instructions; the rest of the file runs on
// any processor of the build. They are reached with a width of 8 only, which WidestLanes allows
// after asking the processor.
__attribute__((target("avx2"))) void buildRows8(const float* in, float* out, float dt) {
  Lanes<8>::buildRows(in, out, dt);
}
__attribute__((target("avx2"))) void warmStep8(const uint32_t* a, const uint32_t* b,
                                               const uint32_t* count, uint32_t slots,
                                               const float* data, SolverBody* bodies) {
  Lanes<8>::warmStep(a, b, count, slots, data, bodies);
}
__attribute__((target("avx2"))) void sweepStep8(const uint32_t* a, const uint32_t* b,
                                                const uint32_t* count, uint32_t slots, float* data,
                                                SolverBody* bodies, Correction* correction) {
  Lanes<8>::sweepStep(a, b, count, slots, data, bodies, correction);
}
#endif
#endif
}  // namespace

int StableSolver::WidestLanes() {
#if defined(LANES_AVX2)
  // The processor is asked once, at the first call; later calls return the stored answer.
  static const int widest = __builtin_cpu_supports("avx2") ? 8 : 4;
  return widest;
#elif defined(LANES_WIDE)
  return 4;
#else
  return 1;
#endif
}

void StableSolver::SetLanes(int count) {
  const int widest = WidestLanes();
  // Zero, a negative count or one above the widest selects the widest; others round down to a
  // width that exists. With a widest of 8, a count of 6 gives 4, 3 gives 1 and 16 gives 8. Batches
  // are laid out for one width, so planLanes must run again after a change.
  laneWidth = count <= 0 || count > widest ? widest : count >= 8 ? 8 : count >= 4 ? 4 : 1;
}

// Turns one list of groups per lane into steps: step k takes the k-th group of each lane, found at
// first[i][k * stride]. A number below the count of joint groups is a joint group; the rest are
// pairs, so with 5 joint groups, group 7 is pair 2.
void StableSolver::layOutLanes(const uint32_t* const* first, const uint32_t* count, uint32_t stride,
                               LaneBatch& batch) {
  const uint32_t width = static_cast<uint32_t>(laneWidth);
  const uint32_t jointGroupCount = static_cast<uint32_t>(jointGroups.size());
  batch.width = width;
  batch.steps.clear();
  batch.joints.clear();
  uint32_t length = 0;
  // The longest lane sets the number of steps; lanes that run out earlier stay empty in the later
  // ones.
  for (uint32_t i = 0; i < width; ++i) length = std::max(length, count[i]);
  uint32_t slotCount = 0;
  for (uint32_t k = 0; k < length; ++k) {
    LaneStep& s = batch.steps.emplace_back();
    s.slot = slotCount;
    s.slots = 0;
    s.jointBegin = static_cast<uint32_t>(batch.joints.size());
    // All kMaxLanes entries are cleared, even beyond the width, and a count of 0 is what marks a
    // lane as having no contacts in this step.
    for (uint32_t i = 0; i < static_cast<uint32_t>(kMaxLanes); ++i) {
      s.a[i] = s.b[i] = s.count[i] = s.row[i] = s.pair[i] = 0;
      if (i >= width || k >= count[i]) continue;
      const uint32_t group = first[i][k * stride];
      if (group < jointGroupCount) {
        // Joint groups have no lane form. They are listed for the step and swept one at a time
        // before its contacts, and their lane has no pair there.
        batch.joints.push_back(group);
        continue;
      }
      const uint32_t pair = group - jointGroupCount;
      s.a[i] = runs[pair].a;
      s.b[i] = runs[pair].b;
      s.row[i] = pairs[pair].begin;
      s.pair[i] = pair;
      s.count[i] = pairs[pair].end - pairs[pair].begin;
      // The step needs as many slots as its longest pair has contacts; shorter pairs leave the end
      // of their lane unused.
      s.slots = std::max(s.slots, s.count[i]);
    }
    s.jointEnd = static_cast<uint32_t>(batch.joints.size());
    slotCount += s.slots;
  }
  // Filled by the row builder, every lane of every slot.
  batch.slots.resize(static_cast<size_t>(slotCount) * kFields * width);
  // The pointers are taken in a second pass because the resize may move the storage. They stay
  // good only until this batch is laid out again.
  for (const LaneStep& s : batch.steps)
    for (uint32_t i = 0; i < width; ++i) {
      // Points at field 0 of the row's own lane; the row's field f is then width * f floats
      // further on.
      float* lane = batch.slots.data() + static_cast<size_t>(s.slot) * kFields * width + i;
      for (uint32_t j = 0; j < s.count[i]; ++j)
        rowSlot[s.row[i] + j] = lane + static_cast<size_t>(j) * kFields * width;
    }
}

// Decides which rows are swept from slots and which from the contact rows. rowSlot starts out all
// null, each batch laid out fills in its rows, and the pairs still without a slot at the end are
// the loose ones.
void StableSolver::planLanes() {
  rowSlot.assign(contactRows.size(), nullptr);
  laneBatches.clear();
  loosePairs.clear();
  if (laneWidth <= 1) {
    loosePairs = pairsInOrder;
    return;
  }
  const uint32_t width = static_cast<uint32_t>(laneWidth);
  // The colours' chunks as sweepPasses takes them in lanes: the steps of groups apart.
  if (chunkLanes.size() < perPass) chunkLanes.resize(perPass);
  // chunkLanes has its full size before this loop: laneBatches keeps the addresses of its
  // elements, which a later resize would leave dangling. The same holds for islandLanes below.
  for (size_t step = 0; step < stepApart.size(); ++step) {
    // A step whose groups are not apart may have two rows on one movable body, so it gets no lanes
    // and its pairs end up loose.
    if (!stepApart[step]) continue;
    for (uint32_t chunk = stepChunk[step]; chunk < stepChunk[step + 1]; ++chunk)
      layOutColourLanes(colouredOrder.data() + chunkFrom[chunk],
                        chunkFrom[chunk + 1] - chunkFrom[chunk], chunkLanes[chunk]),
          laneBatches.push_back(&chunkLanes[chunk]);
  }
  // The small islands, laneWidth side by side; every chunk of them starts on a whole batch,
  // and a batch of one island is swept from the contact rows.
  const uint32_t islandCount = static_cast<uint32_t>(islandWeight.size());
  // Rounded up: ten islands in lanes of eight need two batches.
  const uint32_t batches = (islandCount + width - 1) / width;
  if (islandLanes.size() < batches) islandLanes.resize(batches);
  for (size_t chunk = 0; chunk + 1 < islandChunks.size(); ++chunk) {
    // Batches are found by i / width. A chunk starting in the middle of one would share its batch
    // with the chunk before.
    ENGINE_ASSERT(islandChunks[chunk] % width == 0, "a chunk of islands within a batch");
    for (uint32_t i = islandChunks[chunk]; i < islandChunks[chunk + 1]; i += width) {
      const uint32_t n = std::min(width, islandChunks[chunk + 1] - i);
      // sweepIslandsInLanes makes the same choice for an island left alone. The two must agree, or
      // it would sweep a batch that was never laid out.
      if (n == 1) continue;
      const uint32_t* first[kMaxLanes] = {};
      uint32_t count[kMaxLanes] = {};
      for (uint32_t l = 0; l < n; ++l) {
        first[l] = inOrder.data() + inOrderStart[i + l];
        count[l] = inOrderStart[i + l + 1] - inOrderStart[i + l];
      }
      layOutLanes(first, count, 1, islandLanes[i / width]);
      laneBatches.push_back(&islandLanes[i / width]);
    }
  }
  // A pair without contacts has no first row to look up and nothing to build. For the others the
  // first row is enough, since a pair's rows get their slots together.
  for (const uint32_t pair : pairsInOrder)
    if (pairs[pair].begin < pairs[pair].end && !rowSlot[pairs[pair].begin])
      loosePairs.push_back(pair);
}

// Copies the impulses a row has taken from the cache into its lane. It must come after the slot's
// impulses are zeroed, or they would be lost; a row without a slot is swept from the contact rows
// and needs nothing.
void StableSolver::matchIntoSlot(uint32_t row) {
  float* slot = rowSlot[row];
  if (!slot) return;
  const ContactRows& c = contactRows[row];
  const uint32_t width = static_cast<uint32_t>(laneWidth);
  slot[kNormal * width] = c.normal;
  slot[kFriction1 * width] = c.friction1;
  slot[kFriction2 * width] = c.friction2;
  slot[kTwist * width] = c.twist;
  slot[kCorrection * width] = c.correction;
}

// One pass over the batch. Steps run in order, since a later step may hold the same bodies as an
// earlier one and has to see their new velocities.
void StableSolver::sweepLanes(LaneBatch& batch) {
  for (const LaneStep& s : batch.steps) {
    for (uint32_t j = s.jointBegin; j < s.jointEnd; ++j)
      sweepJointGroup(jointGroups[batch.joints[j]]);
    // A step made of joint groups only has no slots, and nothing is left to do.
    if (s.slots == 0) continue;
#if defined(LANES_WIDE)
    float* data = batch.slots.data() + static_cast<size_t>(s.slot) * kFields * batch.width;
#endif
#if defined(LANES_AVX2)
    // The batch's own width decides, because its slots were laid out with that spacing.
    if (batch.width == 8) {
      sweepStep8(s.a, s.b, s.count, s.slots, data, solverBodies.data(), correction.data());
      continue;
    }
#endif
#if defined(LANES_WIDE)
    ENGINE_ASSERT(batch.width == 4, "a lane width this build does not sweep");
    sweepStep4(s.a, s.b, s.count, s.slots, data, solverBodies.data(), correction.data());
#endif
  }
}

void StableSolver::setContactInputs(const Contact& contact, float* in, uint32_t width,
                                    uint32_t lane) {
  // Only this lane's float of each field changes. As the contact's fields and the pair's do not
  // overlap, buildLaneRows can set the bodies once and exchange just the contact.
  const auto set = [&](uint32_t field, float value) { in[field * width + lane] = value; };
  const auto set4 = [&](uint32_t field, const Vector& v) {
    set(field, v.x), set(field + 1, v.y), set(field + 2, v.z), set(field + 3, v.w);
  };
  set4(kPointA, contact.pointA);
  set4(kPointB, contact.pointB);
  set(kNormalIn, contact.normal.x);
  set(kNormalIn + 1, contact.normal.y);
  set(kNormalIn + 2, contact.normal.z);
  set(kDepth, contact.depth);
}

// Reads invInertia and the inverse masses in solverBodies, so both must be up to date for this
// step before any rows are built.
void StableSolver::setPairInputs(const std::vector<RigidBody>& bodies, const PairRun& run,
                                 float* in, uint32_t width, uint32_t lane) const {
  const RigidBody& bodyA = bodies[run.a];
  const RigidBody& bodyB = bodies[run.b];
  const auto set = [&](uint32_t field, float value) { in[field * width + lane] = value; };
  const auto set4 = [&](uint32_t field, const Vector& v) {
    set(field, v.x), set(field + 1, v.y), set(field + 2, v.z), set(field + 3, v.w);
  };
  set4(kPositionA, bodyA.position);
  set4(kPositionB, bodyB.position);
  set(kTurnA, bodyA.orientation.s);
  set4(kTurnA + 1, bodyA.orientation.v);
  set(kTurnB, bodyB.orientation.s);
  set4(kTurnB + 1, bodyB.orientation.v);
  for (uint32_t m = 0; m < 9; ++m) {
    set(kInertiaA + m, invInertia[run.a].m[m]);
    set(kInertiaB + m, invInertia[run.b].m[m]);
  }
  set(kInvMassA, solverBodies[run.a].invMass);
  set(kInvMassB, solverBodies[run.b].invMass);
  set(kFrictionA, bodyA.friction);
  set(kFrictionB, bodyB.friction);
}

// Builds the rows of pairs swept from the contact rows, packing contacts of different pairs into
// the same vectors. That is allowed even for pairs sharing a body, because building only reads the
// bodies.
void StableSolver::buildPairsInLanes(const std::vector<RigidBody>& bodies,
                                     const std::vector<Contact>& contacts, const uint32_t* list,
                                     size_t count, [[maybe_unused]] float dt, bool match) {
#if !defined(LANES_WIDE)
  // A build without vector lanes sweeps one contact at a time and never builds rows here.
  ENGINE_ASSERT(false, "rows built in lanes by a build without them");
  for (size_t k = 0; k < count; ++k) buildPair(bodies, contacts, list[k], dt, match);
  return;
#endif
  const uint32_t width = static_cast<uint32_t>(laneWidth);
  alignas(32) float in[kBuildIn * kMaxLanes];
  alignas(32) float out[kBuildOut * kMaxLanes];
  uint32_t rows[kMaxLanes];
  uint32_t lanesFilled = 0;
  const auto flush = [&] {
    // Lanes left over sweep the first lane's inputs again; their results are dropped.
    for (uint32_t i = lanesFilled; i < width; ++i)
      for (uint32_t f = 0; f < kBuildIn; ++f) in[f * width + i] = in[f * width];
#if defined(LANES_AVX2)
    if (width == 8) buildRows8(in, out, dt);
#endif
#if defined(LANES_WIDE)
    if (width == 4) buildRows4(in, out, dt);
#endif
    // Each filled lane goes to the row noted for it, which need not be next to its neighbours'
    // rows.
    for (uint32_t i = 0; i < lanesFilled; ++i) {
      ContactRows& c = contactRows[rows[i]];
      const auto at = [&](uint32_t field) { return out[field * width + i]; };
      const auto vector = [&](uint32_t field) {
        return Vector(at(field), at(field + 1), at(field + 2), 0);
      };
      // The normal is not among the outputs: it is taken unchanged from the inputs, with a w of 0.
      c.n = Vector(in[kNormalIn * width + i], in[(kNormalIn + 1) * width + i],
                   in[(kNormalIn + 2) * width + i], 0);
      c.t1 = Vector(at(kOutT1), at(kOutT1 + 1), at(kOutT1 + 2), at(kOutT1 + 3));
      c.t2 = vector(kOutT2);
      c.localA = Vector(at(kOutLocalA), at(kOutLocalA + 1), at(kOutLocalA + 2), at(kOutLocalA + 3));
      c.localB = Vector(at(kOutLocalB), at(kOutLocalB + 1), at(kOutLocalB + 2), at(kOutLocalB + 3));
      c.rAn = vector(kOutRAn), c.rBn = vector(kOutRBn);
      c.rAt1 = vector(kOutRAt1), c.rBt1 = vector(kOutRBt1);
      c.rAt2 = vector(kOutRAt2), c.rBt2 = vector(kOutRBt2);
      c.iAn = vector(kOutIAn), c.iBn = vector(kOutIBn);
      c.iAt1 = vector(kOutIAt1), c.iBt1 = vector(kOutIBt1);
      c.iAt2 = vector(kOutIAt2), c.iBt2 = vector(kOutIBt2);
      c.iAtw = vector(kOutIAtw), c.iBtw = vector(kOutIBtw);
      c.massN = at(kOutMassN);
      c.massT1 = at(kOutMassT1);
      c.massT2 = at(kOutMassT2);
      c.massTw = at(kOutMassTw);
      c.mu = at(kOutMu);
      c.target = at(kOutTarget);
      c.correctionTarget = at(kOutCorrectionTarget);
    }
    lanesFilled = 0;
  };
  for (size_t k = 0; k < count; ++k) {
    const uint32_t pair = list[k];
    const PairRun& run = runs[pair];
    ENGINE_ASSERT(run.a < bodies.size() && run.b < bodies.size(), "a pair's body out of range");
    for (uint32_t j = 0; j < run.count; ++j) {
      const uint32_t row = pairs[pair].begin + j;
      ContactRows& c = contactRows[row];
      // kept lists which of the run's contacts became rows, counted from run.begin, so row j need
      // not be contact j.
      const Contact& contact = contacts[run.begin + run.kept[j]];
      // The impulses start at zero here, and only the matching at the end may replace them.
      c.normal = c.friction1 = c.friction2 = c.twist = c.correction = 0;
      c.warmStarted = false;
      c.bodyA = run.a;
      c.bodyB = run.b;
      const uint32_t i = lanesFilled;
      setContactInputs(contact, in, width, i);
      setPairInputs(bodies, run, in, width, i);
      rows[lanesFilled++] = row;
      // A full set is built at once, even in the middle of a pair: with four lanes, a pair of
      // three contacts after another of three puts one in the first set and two in the next.
      if (lanesFilled == width) flush();
    }
  }
  if (lanesFilled > 0) flush();
  // Matching waits for the last flush, because a row's normal, tangents and local points are only
  // filled in there.
  if (!match) return;
  for (size_t k = 0; k < count; ++k) {
    const uint32_t pair = list[k];
    for (uint32_t row = pairs[pair].begin; row < pairs[pair].end; ++row)
      matchContact(runs[pair].cached, contactRows[row]);
  }
}

void StableSolver::buildLaneRows(const std::vector<RigidBody>& bodies,
                                 const std::vector<Contact>& contacts, LaneBatch& batch,
                                 [[maybe_unused]] float dt, bool match) {
#if !defined(LANES_WIDE)
  ENGINE_ASSERT(false, "rows built in lanes by a build without them");
  (void)bodies, (void)contacts, (void)batch, (void)match;
#else
  const uint32_t width = batch.width;
  alignas(32) float in[kBuildIn * kMaxLanes];
  alignas(32) float out[kBuildOut * kMaxLanes];
  // Unlike buildPairsInLanes, each contact must be built in the lane it is swept in, so that the
  // results can be copied to the slot as whole vectors.
  for (const LaneStep& s : batch.steps) {
    // A pair's bodies once a step: its contacts share them.
    for (uint32_t i = 0; i < width; ++i) {
      if (s.count[i] == 0) continue;
      const PairRun& run = runs[s.pair[i]];
      ENGINE_ASSERT(run.a < bodies.size() && run.b < bodies.size(), "a pair's body out of range");
      setPairInputs(bodies, run, in, width, i);
    }
    for (uint32_t j = 0; j < s.slots; ++j) {
      // Lane i builds its pair's j-th contact. A lane whose pair has fewer builds its last
      // again, a lane without a pair the first full lane's; their slots are then zeroed.
      uint32_t filled = kMaxLanes;
      for (uint32_t i = 0; i < width; ++i) {
        if (j >= s.count[i]) continue;
        // Remembers the first lane with a contact in this slot; kMaxLanes stands for none found
        // yet.
        if (filled == kMaxLanes) filled = i;
        const PairRun& run = runs[s.pair[i]];
        setContactInputs(contacts[run.begin + run.kept[j]], in, width, i);
      }
      ENGINE_ASSERT(filled < width, "a slot of a step without a contact in any lane");
      // Once a step is enough: nothing writes these lanes' inputs again before the next step, so
      // the copy lasts for the later slots.
      if (j == 0)
        for (uint32_t i = 0; i < width; ++i)
          if (s.count[i] == 0)
            for (uint32_t f = 0; f < kBuildIn; ++f) in[f * width + i] = in[f * width + filled];
#if defined(LANES_AVX2)
      if (width == 8) buildRows8(in, out, dt);
#endif
      if (width == 4) buildRows4(in, out, dt);
      // The slot's fields, a vector of lanes each.
      float* slot = batch.slots.data() + static_cast<size_t>(s.slot + j) * kFields * width;
      // Inputs, outputs and slots all keep the lanes of one field side by side, so neighbouring
      // fields move together without being taken apart by lane.
      const auto copy = [&](const float* from, uint32_t field, uint32_t fields) {
        std::memcpy(slot + field * width, from, sizeof(float) * fields * width);
      };
      copy(in + kNormalIn * width, kN, 3);
      copy(out + kOutT1 * width, kT1, 3);
      copy(out + kOutT2 * width, kT2, 3);
      static_assert(kIBtw - kRAn == kOutIBtw - kOutRAn && kMassTw - kMassN == 3);
      copy(out + kOutRAn * width, kRAn, kIBtw + 3 - kRAn);  // the angular parts, in one order
      copy(out + kOutMassN * width, kMassN, 4);
      copy(out + kOutTarget * width, kTarget, 1);
      copy(out + kOutCorrectionTarget * width, kCorrectionTarget, 1);
      copy(out + kOutMu * width, kMu, 1);
      std::memset(slot + kNormal * width, 0, sizeof(float) * (kCorrection + 1 - kNormal) * width);
      // Lanes without a contact here sweep zeros, which stay finite.
      for (uint32_t i = 0; i < width; ++i)
        if (j >= s.count[i])
          for (uint32_t f = 0; f < kFields; ++f) slot[f * width + i] = 0.0f;
      // The contact rows keep what the cache and the checks read.
      for (uint32_t i = 0; i < width; ++i) {
        // From here on only lanes with a contact count; the repeated results of the others reach
        // no contact row.
        if (j >= s.count[i]) continue;
        const uint32_t row = s.row[i] + j;
        ContactRows& c = contactRows[row];
        const auto at = [&](uint32_t field) { return out[field * width + i]; };
        // The levers, inertia products and masses of such a row go to its slot and not to the
        // contact row, so these rows must be swept through their lanes.
        c.bodyA = s.a[i];
        c.bodyB = s.b[i];
        c.n = Vector(in[kNormalIn * width + i], in[(kNormalIn + 1) * width + i],
                     in[(kNormalIn + 2) * width + i], 0);
        c.t1 = Vector(at(kOutT1), at(kOutT1 + 1), at(kOutT1 + 2), at(kOutT1 + 3));
        c.t2 = Vector(at(kOutT2), at(kOutT2 + 1), at(kOutT2 + 2), 0);
        c.localA =
            Vector(at(kOutLocalA), at(kOutLocalA + 1), at(kOutLocalA + 2), at(kOutLocalA + 3));
        c.localB =
            Vector(at(kOutLocalB), at(kOutLocalB + 1), at(kOutLocalB + 2), at(kOutLocalB + 3));
        c.normal = c.friction1 = c.friction2 = c.twist = c.correction = 0;
        c.warmStarted = false;
        // The cache's impulses arrive in the contact row first, then go to the slot, where
        // warmStartLanes and the sweeps read them.
        if (match) matchContact(runs[s.pair[i]].cached, c), matchIntoSlot(row);
      }
    }
  }
#endif
}

// Runs once before the first sweepLanes of a batch and takes joints and contacts in the same
// order. It changes the bodies' velocities only; the impulses in the slots are left as the totals
// from which the sweeps go on.
void StableSolver::warmStartLanes(const LaneBatch& batch) {
  for (const LaneStep& s : batch.steps) {
    for (uint32_t j = s.jointBegin; j < s.jointEnd; ++j) warmStartGroup(batch.joints[j]);
    if (s.slots == 0) continue;
#if defined(LANES_WIDE)
    const float* data = batch.slots.data() + static_cast<size_t>(s.slot) * kFields * batch.width;
#endif
#if defined(LANES_AVX2)
    if (batch.width == 8) {
      warmStep8(s.a, s.b, s.count, s.slots, data, solverBodies.data());
      continue;
    }
#endif
#if defined(LANES_WIDE)
    ENGINE_ASSERT(batch.width == 4, "a lane width this build does not sweep");
    warmStep4(s.a, s.b, s.count, s.slots, data, solverBodies.data());
#endif
  }
}

void StableSolver::storeLanes(const LaneBatch& batch) {
  const uint32_t width = batch.width;
  for (const LaneStep& s : batch.steps)
    for (uint32_t i = 0; i < width; ++i)
      for (uint32_t j = 0; j < s.count[i]; ++j) {
        // Until this copy the contact row still has the impulses from before the sweeps, so it
        // must follow the last pass and come before anything reads them from the rows.
        ContactRows& c = contactRows[s.row[i] + j];
        const float* slot =
            batch.slots.data() + static_cast<size_t>(s.slot + j) * kFields * width + i;
        c.normal = slot[kNormal * width];
        c.friction1 = slot[kFriction1 * width];
        c.friction2 = slot[kFriction2 * width];
        c.twist = slot[kTwist * width];
        c.correction = slot[kCorrection * width];
        // One test covers the five: the sum cannot be finite if one of them is infinite or not a
        // number.
        ENGINE_ASSERT(std::isfinite(c.normal + c.friction1 + c.friction2 + c.twist + c.correction),
                      "a contact impulse after its sweep");
      }
}

void StableSolver::sweepIslandsInLanes(uint32_t begin, uint32_t end) {
  const uint32_t width = static_cast<uint32_t>(laneWidth);
  for (uint32_t i = begin; i < end; i += width) {
    // A single island left at the end has no batch, so it is warm started and swept group by group
    // from the contact rows. Its impulses are already there and need no storing.
    if (std::min(width, end - i) == 1) {
      const uint32_t* first = inOrder.data() + inOrderStart[i];
      const uint32_t count = inOrderStart[i + 1] - inOrderStart[i];
      for (uint32_t g = 0; g < count; ++g) warmStartGroup(first[g]);
      for (int pass = 0; pass < sweeps; ++pass) sweepGroups(first, count, false);
      continue;
    }
    // The division finds the batch planLanes laid out only if begin is a multiple of the width, as
    // that function asserts of each chunk's start.
    LaneBatch& batch = islandLanes[i / width];
    warmStartLanes(batch);
    for (int pass = 0; pass < sweeps; ++pass) sweepLanes(batch);
    storeLanes(batch);
  }
}

// Deals the groups out like cards: lane i takes groups i, i + width and so on, so step k holds
// width neighbours of the list. This needs groups that share no movable body.
void StableSolver::layOutColourLanes(const uint32_t* groups, uint32_t count, LaneBatch& batch) {
  const uint32_t width = static_cast<uint32_t>(laneWidth);
  const uint32_t* first[kMaxLanes] = {};
  uint32_t counts[kMaxLanes] = {};
  for (uint32_t i = 0; i < width && i < count; ++i) {
    first[i] = groups + i;
    // Rounds up what is left from group i on. Ten groups in four lanes give counts of 3, 3, 2 and
    // 2, and the third step has two empty lanes.
    counts[i] = (count - i + width - 1) / width;
  }
  layOutLanes(first, counts, width, batch);
}
