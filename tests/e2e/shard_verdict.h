#pragma once
// What the shards that arrived of one picture say of the bytes the decoder was given: whether
// they agree with one another (every recovery shard is what the originals code to) and give
// those bytes. For a picture that decodes wrong this tells damage on the way, or in the
// rebuild, from bytes the sharer coded that way.
#include "common/src/datagram/shard_header.h"
#include "common/src/video/rs16_decoder.h"
#include "common/src/video/rs16_encoder.h"
#include "common/src/video/shard_layout.h"

#include <algorithm>
#include <fmt/format.h>
#include <map>
#include <span>
#include <string>
#include <vector>

namespace tarvi_test {

// `datagrams`: every shard datagram of the picture that arrived, copies and duplicates included.
inline std::string shard_verdict(const std::vector<std::vector<uint8_t>>& datagrams,
                                 std::span<const uint8_t> decoded) {
  namespace dg = tarvi_common::datagram;
  namespace video = tarvi_common::video;
  uint16_t n = 0, r = 0;
  for (const auto& d : datagrams)
    if (auto h = dg::read_shard_header(d); h && h->originals != 0)
      n = h->originals, r = h->recoveries;
  if (n == 0)
    return "no shard of it told the count of its originals";
  std::map<uint16_t, std::vector<uint8_t>> originals, recoveries;
  bool copies_differ = false;
  for (const auto& d : datagrams) {
    auto h = dg::read_shard_header(d);
    if (!h)
      continue;
    std::vector<uint8_t> payload(d.begin() + dg::SHARD_HEADER_BYTES, d.end());
    auto& into = h->index < n ? originals : recoveries;
    auto [at, fresh] = into.emplace(h->index, payload);
    copies_differ |= !fresh && at->second != payload;
  }
  if (originals.size() + recoveries.size() < n)
    return fmt::format("{} originals and {} recovery shards of {}+{} arrived: too few to rebuild",
                       originals.size(), recoveries.size(), n, r);

  // The originals, padded as the coder takes them, rebuilt where missing.
  const size_t b =
      n == 1 || originals.size() < n
          ? (recoveries.empty() ? video::SHARD_BYTES : recoveries.begin()->second.size())
          : video::SHARD_BYTES;
  std::vector<std::vector<uint8_t>> all(n);
  for (auto& [i, p] : originals)
    all[i] = p;
  if (originals.size() < n) {
    video::rs16::Decoder decoder;
    if (!decoder.reset(n, r, b))
      return "its counts do not make a recovery code";
    for (auto& [i, p] : originals) {
      std::vector<uint8_t> padded = p;
      padded.resize(b, 0);
      (void)decoder.add_original(i, padded);
    }
    for (auto& [i, p] : recoveries)
      if (p.size() == b)
        (void)decoder.add_recovery(i - n, p);
    if (!decoder.decode())
      return "its shards do not rebuild";
    for (uint16_t i = 0; i < n; ++i)
      if (all[i].empty()) {
        auto restored = decoder.restored(i);
        all[i].assign(restored.begin(), restored.end());
      }
  }

  // Whether every recovery shard that arrived is what these originals code to.
  size_t disagree = 0;
  if (!recoveries.empty()) {
    video::rs16::Encoder encoder;
    if (!encoder.reset(n, r, b))
      return "its counts do not make a recovery code";
    for (auto p : all) {
      p.resize(b, 0);
      (void)encoder.add_original(p);
    }
    (void)encoder.encode();
    for (auto& [i, p] : recoveries) {
      auto coded = encoder.recovery(i - n);
      disagree += !std::equal(p.begin(), p.end(), coded.begin(), coded.end());
    }
  }

  std::vector<uint8_t> bytes;
  for (uint16_t i = 0; i + 1 < n; ++i)
    bytes.insert(bytes.end(), all[i].begin(),
                 all[i].begin() + std::min(all[i].size(), video::SHARD_BYTES));
  auto& last = all[n - 1];
  auto end = std::find_if(last.rbegin(), last.rend(), [](uint8_t x) { return x != 0; }).base();
  bytes.insert(bytes.end(), last.begin(), end);
  if (bytes.empty() || bytes.back() != video::END_MARKER)
    return "its last original lacks the end marker";
  bytes.pop_back();

  return fmt::format("{} of {}+{} shards arrived{}; {} of the recovery shards disagree with the "
                     "originals; they give {}the bytes decoded",
                     originals.size() + recoveries.size(), n, r,
                     copies_differ ? ", some copies of one shard differing" : "", disagree,
                     std::equal(bytes.begin(), bytes.end(), decoded.begin(), decoded.end())
                         ? ""
                         : "other bytes than ");
}

} // namespace tarvi_test
