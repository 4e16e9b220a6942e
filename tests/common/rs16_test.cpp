// The recovery code against reference vectors computed by another implementation, with every
// kernel this processor runs, and decodes from random erasures.
#include "common/src/video/gf16.h"
#include "common/src/video/rs16_decoder.h"
#include "common/src/video/rs16_encoder.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <gnutls/crypto.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <numeric>
#include <random>
#include <string>
#include <vector>

namespace gf16 = tarvi_common::video::gf16;
namespace rs16 = tarvi_common::video::rs16;
using nlohmann::json;

namespace {

// Built from a macro set at build time, so the tests find their data whatever directory they are
// started from.
std::filesystem::path vector_dir() {
  return std::filesystem::path(TARVI_SOURCE_DIR) / "tests/data/rs16";
}

// A file that can't be opened leaves the stream failed, and the parse then throws, so the running
// test fails instead of going on with an empty document.
json load(const std::filesystem::path& p) {
  std::ifstream in(p);
  return json::parse(in);
}

// Lowercase, high half of the byte first, so 0xA5 becomes "a5". The result is compared as text
// with the strings in the JSON, so case and order matter.
std::string hex(std::span<const uint8_t> b) {
  static const char* d = "0123456789abcdef";
  std::string s;
  s.reserve(b.size() * 2);
  for (uint8_t v : b) {
    s += d[v >> 4];
    s += d[v & 15];
  }
  return s;
}

// The digest as 64 hex digits, the form in which the case files give their sums.
std::string sha256(std::span<const uint8_t> b) {
  uint8_t out[32];
  gnutls_hash_fast(GNUTLS_DIG_SHA256, b.data(), b.size(), out);
  return hex(out);
}

// The originals of a case: one xorshift64 byte stream cut into shards.
std::vector<uint8_t> originals_of(const json& c) {
  const size_t n = c["originals"], b = c["shard_bytes"];
  // The seed is a string of hex digits. A seed of 0 would stay 0 through the shifts and give only
  // zero bytes.
  uint64_t x = std::stoull(c["seed"].get<std::string>(), nullptr, 16);
  std::vector<uint8_t> out(n * b);
  // The state is stepped before it is used, so the seed itself is not put out. A step yields eight
  // bytes, lowest first, and the stream runs on across shard borders: with 2-byte shards, one step
  // fills four of them. When 12 bytes are wanted, the second step gives only its low four.
  for (size_t pos = 0; pos < out.size(); pos += 8) {
    x ^= x << 13;
    x ^= x >> 7;
    x ^= x << 17;
    for (size_t k = 0; k < 8 && pos + k < out.size(); ++k)
      out[pos + k] = static_cast<uint8_t>(x >> (8 * k));
  }
  return out;
}

// The name filter keeps out parameter_acceptance.json, which lies in the same directory but has
// another layout. Directory order is unspecified, so sorting makes runs and their failures come in
// a stable order.
std::vector<std::filesystem::path> case_files() {
  std::vector<std::filesystem::path> files;
  for (const auto& e : std::filesystem::directory_iterator(vector_dir()))
    if (e.path().extension() == ".json" && e.path().filename().string().starts_with("n"))
      files.push_back(e.path());
  std::sort(files.begin(), files.end());
  return files;
}

// Encodes a case and compares the recovery shards, then uses those same shards for the decodes. A
// failed ASSERT leaves only this function, so the caller goes on with the next file, and the trace
// tells which file and kernel failed.
void check_case(const std::filesystem::path& file, const rs16::Kernels& kernels) {
  SCOPED_TRACE(file.filename().string() + " with " + kernels.name);
  const json c = load(file);
  const size_t n = c["originals"], r = c["recoveries"], b = c["shard_bytes"];
  const std::vector<uint8_t> data = originals_of(c);
  // The generated input is checked before any coding, so a slip in originals_of shows up here and
  // not as a wrong recovery shard.
  ASSERT_EQ(sha256(data), c["originals_concat_sha256"]);
  auto original = [&](size_t i) { return std::span<const uint8_t>(data).subspan(i * b, b); };

  rs16::Encoder enc(kernels);
  ASSERT_TRUE(enc.reset(n, r, b));
  EXPECT_EQ(enc.shape().rate == rs16::Rate::High ? "high" : "low", c["rate"]);
  for (size_t i = 0; i < n; ++i)
    ASSERT_TRUE(enc.add_original(original(i)));
  ASSERT_TRUE(enc.encode());

  std::vector<uint8_t> all;
  for (size_t j = 0; j < r; ++j)
    all.insert(all.end(), enc.recovery(j).begin(), enc.recovery(j).end());
  EXPECT_EQ(sha256(all), c["recovery_concat_sha256"]);
  // Only some cases need to carry the shards in full. Mismatches are counted, so a failure prints
  // one number and not a long string for each bad shard.
  if (c.contains("recovery_shards_hex")) {
    const auto& expected = c["recovery_shards_hex"];
    size_t wrong = 0;
    for (size_t j = 0; j < r; ++j)
      wrong += hex(enc.recovery(j)) != expected[j].get<std::string>();
    EXPECT_EQ(wrong, 0u);
  }

  for (const auto& t : c["decode_tests"]) {
    std::vector<bool> lost_o(n), lost_r(r);
    for (size_t i : t["erased_original_indices"])
      lost_o[i] = true;
    for (size_t j : t["erased_recovery_indices"])
      lost_r[j] = true;
    // The encoder is not reset after encode(), so its recovery shards can feed each of these
    // decodes.
    rs16::Decoder dec(kernels);
    ASSERT_TRUE(dec.reset(n, r, b));
    for (size_t i = 0; i < n; ++i) {
      if (!lost_o[i]) {
        ASSERT_TRUE(dec.add_original(i, original(i)));
      }
    }
    for (size_t j = 0; j < r; ++j) {
      if (!lost_r[j]) {
        ASSERT_TRUE(dec.add_recovery(j, enc.recovery(j)));
      }
    }
    ASSERT_TRUE(dec.decode());
    // Only the lost originals go into the sum, in rising index order whatever order the case lists
    // them in. The size check stops an empty result before it is hashed.
    std::vector<uint8_t> restored;
    for (size_t i = 0; i < n; ++i) {
      if (!lost_o[i])
        continue;
      ASSERT_EQ(dec.restored(i).size(), b);
      restored.insert(restored.end(), dec.restored(i).begin(), dec.restored(i).end());
    }
    EXPECT_EQ(sha256(restored), t["restored_concat_sha256"]);
  }
}

} // namespace

TEST(Rs16, MatchesReferenceVectorsWithEveryKernel) {
  // Checked first because a directory iterator throws on a missing directory, which would hide
  // this clearer message.
  ASSERT_TRUE(std::filesystem::is_directory(vector_dir())) << vector_dir() << " is missing";
  const auto files = case_files();
  // A lower bound on the files found, since an empty or half-copied directory would otherwise let
  // the test pass with little or nothing compared.
  ASSERT_GE(files.size(), 25u) << vector_dir();
  std::vector<std::string> names;
  for (const auto* k : rs16::all_kernels()) {
    names.emplace_back(k->name);
    for (const auto& f : files)
      check_case(f, *k);
  }
  // Both AVX2 forms are checked wherever they run: the newer one takes its originals through a
  // path of its own, and the older one stays to compare against.
  if (__builtin_cpu_supports("avx2")) {
    // Asked of the processor at run time. Without this, a kernel left out of all_kernels() would
    // simply not be tested, and nothing would fail.
    for (const char* name : {"avx2", "avx2-1k"})
      EXPECT_NE(std::find(names.begin(), names.end(), name), names.end()) << name;
  }
}

// Every form gives the scalar form's recovery shards on shapes where the coder transforms parts
// of a chunk as its originals come (large chunks, partial last chunks, odd counts, both rates,
// huge shards) and where it reads originals straight from their shards, partial tails included.
TEST(Rs16, EveryKernelGivesTheScalarShards) {
  struct Shape {
    size_t n, r, b;
  };
  const Shape shapes[] = {{1000, 1000, 1024}, {333, 40, 1140}, {77, 200, 1000}, {120, 100, 1000},
                          {20, 24, 65538},    {129, 8, 2},     {2, 1, 1140}};
  // A fixed seed gives the same bytes on each run, so a failure can be repeated.
  std::mt19937 rng(99);
  for (const auto& s : shapes) {
    SCOPED_TRACE(std::to_string(s.n) + "+" + std::to_string(s.r) + "x" + std::to_string(s.b));
    std::vector<uint8_t> data(s.n * s.b);
    for (auto& v : data)
      v = static_cast<uint8_t>(rng());
    // EXPECT and not ASSERT in here: a failed ASSERT returns without a value, which a lambda that
    // returns a vector can't do.
    auto encode = [&](const rs16::Kernels& k) {
      rs16::Encoder enc(k);
      EXPECT_TRUE(enc.reset(s.n, s.r, s.b));
      for (size_t i = 0; i < s.n; ++i)
        EXPECT_TRUE(enc.add_original({data.data() + i * s.b, s.b}));
      EXPECT_TRUE(enc.encode());
      std::vector<uint8_t> all;
      for (size_t j = 0; j < s.r; ++j)
        all.insert(all.end(), enc.recovery(j).begin(), enc.recovery(j).end());
      return all;
    };
    const auto expected = encode(rs16::scalar_kernels());
    // Guards the comparison below: if recovery() gave empty spans for all kernels, the results
    // would be equal and prove nothing. For 129+8x2 this asks for 16 bytes.
    ASSERT_EQ(expected.size(), s.r * s.b);
    for (const auto* k : rs16::all_kernels())
      EXPECT_TRUE(encode(*k) == expected) << k->name;
  }
}

// The joined pass of the forms that have one equals the two passes of the scalar form, for every
// mix of factors 0 (the coder's shapes reach only some) and with and without a sum.
TEST(Rs16, JoinedPassesGiveTheScalarPasses) {
  // Passed in place of a factor to mean 0. The other factors are 1000 + 777 * j, so all six differ
  // and a kernel that swaps two of them gives other bytes.
  const uint16_t zero = gf16::FIELD_MODULUS;
  std::mt19937 rng(7);
  for (const auto* k : rs16::all_kernels()) {
    // The joined pass is optional, and a kernel without one has a null pointer here.
    if (!k->ifft2_fft2)
      continue;
    // Whole multiples of 64 bytes: 1, 32, 49 and 97 blocks. The odd block counts leave a remainder
    // for loops that take several blocks at once.
    for (size_t bytes : {64, 2048, 3136, 6208})
      for (int mask = 0; mask < 128; ++mask) {
        // Bits 0 to 5 of the mask each make one factor 0, and bit 6 asks for the sum. Mask 69 is
        // 1000101 in binary, so f[0] and f[2] are 0 and the sum is used.
        uint16_t f[6];
        for (int j = 0; j < 6; ++j)
          f[j] = (mask >> j & 1) ? zero : static_cast<uint16_t>(1000 + 777 * j);
        const bool with_sum = mask >> 6 & 1;
        SCOPED_TRACE(std::string(k->name) + " " + std::to_string(bytes) + " " +
                     std::to_string(mask));
        // The runs lie 128 bytes further apart than they are long, so a kernel that steps by the
        // length instead of the distance reads the wrong data.
        const size_t gap = bytes + 128;
        std::vector<uint8_t> runs(4 * gap), sum(4 * gap);
        for (auto& v : runs)
          v = static_cast<uint8_t>(rng());
        for (auto& v : sum)
          v = static_cast<uint8_t>(rng());
        // Copied before the call, because the passes work in place and both sides must start from
        // the same bytes.
        auto runs2 = runs, sum2 = sum;
        k->ifft2_fft2(runs.data(), gap, bytes, f[0], f[1], f[2], with_sum ? sum.data() : nullptr,
                      f[3], f[4], f[5]);
        const auto& s = rs16::scalar_kernels();
        s.ifft2(runs2.data(), gap, bytes, f[0], f[1], f[2], with_sum ? sum2.data() : nullptr);
        // With a sum, the second pass runs on the sum and not on the runs, so that is also where
        // the results are compared. Without one, they are left in the runs.
        s.fft2(with_sum ? sum2.data() : runs2.data(), gap, bytes, f[3], f[4], f[5]);
        const auto& got = with_sum ? sum : runs;
        const auto& want = with_sum ? sum2 : runs2;
        for (size_t r = 0; r < 4; ++r)
          EXPECT_TRUE(std::equal(got.begin() + r * gap, got.begin() + r * gap + bytes,
                                 want.begin() + r * gap))
              << "run " << r;
      }
  }
}

TEST(Rs16, AcceptsExactlyTheReferenceParameters) {
  const json p = load(vector_dir() / "parameter_acceptance.json");
  for (const auto& c : p["cases"]) {
    const size_t n = c["originals"], r = c["recoveries"], b = c["shard_bytes"];
    SCOPED_TRACE(std::to_string(n) + " " + std::to_string(r) + " " + std::to_string(b));
    // The counts are judged alone here. shape_for also takes the shard size, so it can refuse
    // counts that supports() allows.
    EXPECT_EQ(rs16::supports(n, r), c["supports_counts"].get<bool>());
    auto shape = rs16::shape_for(n, r, b);
    EXPECT_EQ(shape.has_value(), c["accepted"].get<bool>());
    // The reference rate is read only for accepted parameters, as a refused case has no shape to
    // compare.
    if (shape) {
      EXPECT_EQ(shape->rate == rs16::Rate::High ? "high" : "low", c["rate_if_accepted"]);
    }
  }
}

// Any `originals` of the shards give the originals back, in both forms of the code and with
// partial last chunks, however the losses fall.
TEST(Rs16, RestoresFromRandomErasures) {
  std::mt19937 rng(1234);
  struct Shape {
    size_t n, r, b;
  };
  const Shape shapes[] = {{1, 1, 2},       {3, 1, 1140},  {1, 7, 1002},  {3, 2, 66},
                          {7, 9, 130},     {50, 5, 1140}, {17, 40, 190}, {64, 64, 128},
                          {100, 10, 1140}, {5, 300, 64},  {300, 31, 62}};
  // One decoder for all: nothing of an earlier, larger or other-rate decode may leak into the
  // next one.
  rs16::Decoder dec;
  for (const auto& s : shapes) {
    SCOPED_TRACE(std::to_string(s.n) + "+" + std::to_string(s.r) + "x" + std::to_string(s.b));
    std::vector<uint8_t> data(s.n * s.b);
    for (auto& v : data)
      v = static_cast<uint8_t>(rng());
    rs16::Encoder enc;
    ASSERT_TRUE(enc.reset(s.n, s.r, s.b));
    for (size_t i = 0; i < s.n; ++i)
      ASSERT_TRUE(enc.add_original({data.data() + i * s.b, s.b}));
    ASSERT_TRUE(enc.encode());
    for (int round = 0; round < 4; ++round) {
      // Lose a random number of shards up to the recovery count, anywhere.
      std::vector<size_t> order(s.n + s.r);
      // One numbering for all shards: originals first, then recoveries. With 3+2, 0 to 2 are
      // originals and 3 and 4 are recoveries.
      std::iota(order.begin(), order.end(), 0);
      std::shuffle(order.begin(), order.end(), rng);
      // At most r of the n + r shards are lost, so at least n remain, which is what decode()
      // needs. Losing none is drawn too, and must also decode.
      const size_t lose = std::uniform_int_distribution<size_t>(0, s.r)(rng);
      std::vector<bool> lost(s.n + s.r);
      for (size_t k = 0; k < lose; ++k)
        lost[order[k]] = true;
      ASSERT_TRUE(dec.reset(s.n, s.r, s.b));
      for (size_t i = 0; i < s.n + s.r; ++i) {
        if (lost[i])
          continue;
        if (i < s.n) {
          ASSERT_TRUE(dec.add_original(i, {data.data() + i * s.b, s.b}));
        } else {
          ASSERT_TRUE(dec.add_recovery(i - s.n, enc.recovery(i - s.n)));
        }
      }
      ASSERT_TRUE(dec.decode());
      for (size_t i = 0; i < s.n; ++i) {
        // A shard that was handed in is not given back: restored() is empty for it, and the caller
        // keeps using its own copy.
        if (!lost[i]) {
          EXPECT_TRUE(dec.restored(i).empty());
          continue;
        }
        const auto got = dec.restored(i);
        // This form of std::equal compares the lengths too, so an empty or short result fails and
        // does not match as a prefix.
        ASSERT_TRUE(std::equal(got.begin(), got.end(), data.begin() + i * s.b,
                               data.begin() + (i + 1) * s.b))
            << "original " << i;
      }
    }
  }
}

// The calls build on each other. A refused call must leave the object as it was, since the
// accepted calls after it go on with the same encoder or decoder.
TEST(Rs16, RefusesMisuse) {
  const std::vector<uint8_t> shard(64, 1), odd(63, 1);
  rs16::Encoder enc;
  EXPECT_FALSE(enc.reset(0, 1, 64));
  // Refused although 60,000 shards are fewer than 65,536. The recovery plan's tests agree: they
  // allow at most 16,384 recoveries for 40,000 originals.
  EXPECT_FALSE(enc.reset(40000, 20000, 64));
  EXPECT_FALSE(enc.reset(2, 2, 63));
  EXPECT_FALSE(enc.add_original(shard)) << "not reset";
  ASSERT_TRUE(enc.reset(2, 2, 64));
  // The refused shard must not count, or the second of the two good ones below would be one too
  // many.
  EXPECT_FALSE(enc.add_original(odd));
  EXPECT_FALSE(enc.encode()) << "no originals yet";
  ASSERT_TRUE(enc.add_original(shard));
  ASSERT_TRUE(enc.add_original(shard));
  EXPECT_FALSE(enc.add_original(shard)) << "one too many";
  ASSERT_TRUE(enc.encode());
  // Recoveries are numbered 0 and 1, so 2 is just past the end and gives an empty span.
  EXPECT_TRUE(enc.recovery(2).empty());

  rs16::Decoder dec;
  ASSERT_TRUE(dec.reset(3, 2, 64));
  EXPECT_FALSE(dec.add_original(3, shard));
  EXPECT_FALSE(dec.add_recovery(2, shard));
  EXPECT_FALSE(dec.add_original(0, odd));
  ASSERT_TRUE(dec.add_original(0, shard));
  EXPECT_FALSE(dec.add_original(0, shard)) << "twice";
  // With original 0 this makes two shards, one short of the three that decode() needs.
  ASSERT_TRUE(dec.add_recovery(1, shard));
  EXPECT_FALSE(dec.decode()) << "two shards cannot give three originals";
}
