// The rate of each viewer of a rendition, from its loss and delay reports.
#include "platform/src/log.h"
#include "screen/src/share/rate_adaptation/adapt_rates.h"
#include "screen/src/share/renditions/rates.h"

#include <algorithm>
#include <cmath>

namespace tarvi_screen::share {

namespace {

constexpr uint64_t CUT_HOLD_US = 200'000;
constexpr uint64_t LONGEST_SAMPLE_US = 500'000;
constexpr uint32_t LOW_DELAY_US = 10'000;

// Every min and max here passes over a value that is not a number, so the rate never becomes
// one: std::fmin and std::fmax give the other operand.
double lower(double a, double b) {
  return std::fmin(a, b);
}
double higher(double a, double b) {
  return std::fmax(a, b);
}

struct Reports {
  std::optional<float> loss;
  std::optional<std::pair<uint32_t, uint32_t>> delay; // µs, kbit/s
};

std::optional<Reports> take_reports(Rendition& rendition, const ViewerSendState& s) {
  std::lock_guard lock(rendition.audience->mutex);
  auto* v = rendition.audience->find(s.peer, s.viewer_hint);
  if (!v)
    return std::nullopt;
  Reports r{v->reported_loss, v->reported_delay};
  v->reported_loss.reset();
  v->reported_delay.reset();
  return r;
}

// The thresholds are compared in the report's own precision: one shard lost in ten arrives as
// the float nearest 0.1, which lies above the double 0.1 and is no loss above a tenth.
void take_loss(ViewerSendState& s, float loss, uint64_t now_us) {
  const double l = loss;
  s.congested = loss > 0.02f;
  if (loss > 0.1f && now_us >= s.next_cut_us) {
    s.rate = higher(s.floor, lower(s.rate, s.rate * (1 - l / 2)));
    s.fast_start = false;
    s.next_cut_us = now_us + CUT_HOLD_US;
  }
}

// Sums over the newest samples: index 0 is the newest.
class Newest {
public:
  explicit Newest(const std::deque<RateSample>& samples) : samples_(samples) {}
  size_t size() const { return samples_.size(); }
  const RateSample& operator[](size_t i) const { return samples_[samples_.size() - 1 - i]; }

private:
  const std::deque<RateSample>& samples_;
};

// Samples counted from the newest backwards while their delay is high.
size_t high_run(const Newest& s) {
  size_t h = 0;
  while (h < s.size() && s[h].delay_us > LOW_DELAY_US)
    ++h;
  return h;
}

bool rising(const Newest& s, size_t h, size_t n) {
  if (h < 3 || s.size() <= n)
    return false;
  for (size_t i = 0; i < n; ++i)
    if (s[i].delay_us < s[i + 1].delay_us)
      return false;
  const uint64_t risen = std::min<uint64_t>(uint64_t{s[n - 1].delay_us} + 3000, UINT32_MAX);
  if (s[0].delay_us < risen)
    return false;
  double sent = 0;
  double received = 0;
  for (size_t i = 1; i <= n; ++i)
    sent += s[i].sent_bits;
  for (size_t i = 0; i < n; ++i)
    received += s[i].received_bits;
  return 0.9 * sent > received;
}

// The estimate a window cut sets the knee from: the received rate over m samples, lowered
// when the encoder overshot what it was allowed.
double window_goodput(const RateWindow& w, size_t m) {
  double coded = 0;
  double allowed = 0;
  for (const RateSample& s : w.samples()) {
    coded += s.coded_bits;
    allowed += s.allowed_bits;
  }
  const double f = allowed > 0 ? std::clamp(coded / allowed, 1.0, 2.0) : 1.0;
  return w.recent_rates(m).first / (std::isnan(f) ? 1.0 : f);
}

double recent_goodput(const RateWindow& w, size_t m) {
  return higher(w.recent_rates(m).first, w.recent_rates().first);
}

// The goodput to cut to, or none when the delay does not call for a cut.
std::optional<double> cut_goodput(const ViewerSendState& s) {
  const Newest newest(s.window.samples());
  const size_t h = high_run(newest);
  const size_t n = std::min<size_t>(h, 6);
  const bool is_rising = rising(newest, h, n);
  const double used = s.window.recent_rates(3).second;
  const auto window_over = [&](size_t least) {
    return window_goodput(s.window, std::max(least, std::min<size_t>(h, 8)));
  };
  if (used < s.rate * 0.5) {
    // The encoder has not been using the rate: cut only on a long, clear run.
    if (is_rising)
      return h >= 6 ? std::optional(window_over(6)) : std::nullopt;
    if (newest.size() >= 5 && h >= 6) {
      double sent = 0;
      double received = 0;
      for (size_t i = 1; i < newest.size(); ++i) {
        sent += newest[i].sent_bits;
        received += newest[i - 1].received_bits;
      }
      if (0.9 * sent > received)
        return h >= 8 ? window_over(6) : recent_goodput(s.window, 6);
    }
    return std::nullopt;
  }
  if (h < 3)
    return std::nullopt;
  if (is_rising || h >= 8)
    return window_over(3);
  return recent_goodput(s.window, 3);
}

void raise(ViewerSendState& s, double seconds) {
  const double q = s.rate;
  const double used = s.window.recent_rates().second;
  const bool in_use = used >= q * 0.5;
  const double multiplicative = s.fast_start && !s.congested ? q : 0.15 * q;
  std::optional<double> step;
  if (s.knee) {
    const double k = *s.knee;
    if (q < k)
      step = 0.05 * k;
    else if (q < 1.1 * k)
      step = in_use ? std::optional(0.05 * k) : std::nullopt;
    else
      step = in_use ? std::optional(multiplicative) : std::nullopt;
  } else if (in_use) {
    step = multiplicative;
  }
  if (step)
    s.rate = lower(q + *step * seconds, s.ceiling);
}

void take_delay(ViewerSendState& s, uint32_t d, uint32_t received_kbps, uint64_t now_us,
                Clock::time_point now) {
  const double e = std::max(std::chrono::duration<double>(now - s.last_report_at).count(), 0.001);
  s.last_report_at = now;
  const double coded = static_cast<double>(s.sent_bytes) * 8 / e;
  const double sent = static_cast<double>(s.sent_bytes_with_recovery) * 8 / e;
  s.sent_bytes = 0;
  s.sent_bytes_with_recovery = 0;

  uint64_t duration_us = 0;
  if (s.last_report_us)
    duration_us =
        now_us > *s.last_report_us ? std::min(now_us - *s.last_report_us, LONGEST_SAMPLE_US) : 0;
  s.last_report_us = now_us;
  if (sent > 0)
    s.useful_ratio = std::min(coded / sent, 1.0);

  const double secs = static_cast<double>(duration_us) / 1e6;
  s.window.push(RateSample{duration_us, static_cast<double>(received_kbps) * 1000 * secs,
                           coded * secs, sent * secs, s.rate * secs, d});
  const uint32_t previous = s.last_delay_us;
  s.last_delay_us = d;

  if (d <= LOW_DELAY_US) {
    if (s.raise_to) {
      s.rate = higher(s.rate, lower(*s.raise_to, s.ceiling));
      s.raise_to.reset();
    }
    if (!s.congested || s.fast_start)
      raise(s, secs);
  } else if (uint64_t{d} + 1000 >= previous && now_us >= s.next_cut_us) {
    if (auto g = cut_goodput(s)) {
      const double knee = *g * s.useful_ratio;
      s.knee = knee;
      s.rate = higher(s.floor, lower(s.rate, knee * std::max(0.85 - d / 1e6, 0.5)));
      s.fast_start = false;
      s.raise_to = 0.85 * knee;
      s.next_cut_us = now_us + CUT_HOLD_US + d;
    }
  }

  // Once per viewer and report: the logger is looked up once (its level still follows the
  // installed filter).
  static const auto trace = tarvi::log::target("tarvi_screen::share::broadcast");
  trace->trace("follows {} {} {} {} {}", tarvi::log::field("viewer", s.peer),
               tarvi::log::field("queue_ms", d / 1000),
               tarvi::log::field("received", received_kbps),
               tarvi::log::field("sent", round_rate(std::trunc(sent)) / 1000),
               tarvi::log::field("bitrate", round_rate(s.rate) / 1000));
}

} // namespace

void adapt_viewer_rates(Rendition& rendition, uint64_t now_us, Clock::time_point now) {
  for (ViewerSendState& s : rendition.viewers) {
    const auto reports = take_reports(rendition, s);
    if (!reports)
      continue;
    if (reports->loss)
      take_loss(s, *reports->loss, now_us);
    if (reports->delay)
      take_delay(s, reports->delay->first, reports->delay->second, now_us, now);
  }
}

} // namespace tarvi_screen::share
