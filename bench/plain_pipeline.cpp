/*
 * Carries a window's pictures through capture, HEVC coding, RTP over loopback, decoding and
 * display, and records when each one passes each stage. start() opens both X connections, the
 * coder, the sockets and the decoder, then starts one thread per stage. Newest slots join capture
 * to code and decode to show, while code reaches decode through the UDP sockets. A picture's
 * capture number travels as the coder's pts, the RTP timestamp and the decoder's pts, so each
 * thread can file its times under it with note(). hops_of() later matches those times with the
 * painted and seen timelines.
 */
#include "bench/plain_pipeline.h"

#include "bench/rtp_hevc.h"

#include <algorithm>
#include <arpa/inet.h>
#include <condition_variable>
#include <cstring>
#include <libyuv/convert.h>
#include <libyuv/convert_argb.h>
#include <netinet/in.h>
#include <poll.h>
#include <pthread.h>
#include <sys/ipc.h>
#include <sys/shm.h>
#include <sys/socket.h>
#include <unistd.h>
#include <x265.h>
#include <xcb/damage.h>
#include <xcb/shm.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/frame.h>
}

namespace tarvi_bench::g2g {

using namespace std::chrono_literals;

namespace {

// The RTP clock runs at 90 kHz; a picture's capture number rides in its timestamp.
constexpr uint32_t TICKS_PER_PICTURE = 90000 / 60;
// Bounds the growth of the times: 1048576 pictures last about 4.8 hours at 60 a second. Below it,
// number * 1500 still fits the 32-bit RTP timestamp, so dividing gives back the exact number.
constexpr size_t MAX_PICTURES = size_t(1) << 20;

// A shared-memory segment attached to the X server.
class ShmSegment {
public:
  // Fills id_, data_ and seg_ one after another; a failure on the way destroys the object, and the
  // destructor undoes only the steps whose field has left its initial value.
  static tarvi::Result<std::unique_ptr<ShmSegment>> attach(xcb_connection_t* c, size_t size) {
    std::unique_ptr<ShmSegment> s(new ShmSegment(c));
    s->id_ = shmget(IPC_PRIVATE, size, IPC_CREAT | 0600);
    if (s->id_ < 0)
      return tarvi::fail("no shared memory");
    void* at = shmat(s->id_, nullptr, 0);
    if (at == reinterpret_cast<void*>(-1))
      return tarvi::fail("can't map shared memory");
    s->data_ = static_cast<uint8_t*>(at);
    s->seg_ = xcb_generate_id(c);
    // The checked request brings the server's refusal back here as an error; null means that it
    // attached.
    xcb_generic_error_t* e =
        xcb_request_check(c, xcb_shm_attach_checked(c, s->seg_, uint32_t(s->id_), false));
    if (e) {
      std::free(e);
      // Keeps the destructor from detaching a segment the server never took.
      s->seg_ = 0;
      return tarvi::fail("the X server can't attach shared memory");
    }
    return s;
  }
  // Needs the connection still open. The server lets go first, then this process unmaps, and last
  // the id is removed, because a System V segment otherwise outlives the process.
  ~ShmSegment() {
    if (seg_) {
      xcb_shm_detach(c_, seg_);
      round_trip(c_);
    }
    if (data_)
      shmdt(data_);
    if (id_ >= 0)
      shmctl(id_, IPC_RMID, nullptr);
  }
  xcb_shm_seg_t seg() const { return seg_; }
  uint8_t* data() const { return data_; }

private:
  explicit ShmSegment(xcb_connection_t* c) : c_(c) {}
  xcb_connection_t* c_;
  int id_ = -1;
  uint8_t* data_ = nullptr;
  xcb_shm_seg_t seg_ = 0;
};

struct Connection {
  xcb_connection_t* c = nullptr;
  ~Connection() {
    if (c)
      xcb_disconnect(c);
  }
};

struct Fd {
  int fd = -1;
  ~Fd() {
    if (fd >= 0)
      ::close(fd);
  }
};

// Hands the newest item from one thread to the next: putting swaps the item in (and gives back
// what waited, or what was there before), taking swaps it out.
template <class T> class Newest {
public:
  // Whether an item not yet taken was replaced.
  bool put(T& item) {
    // Swapping keeps the buffers in circulation: the producer fills next what it gets back here,
    // without a new allocation.
    std::lock_guard lock(mutex_);
    std::swap(slot_, item);
    const bool replaced = std::exchange(full_, true);
    ready_.notify_one();
    return replaced;
  }
  // False when stopped before an item came.
  bool take(T& item, const std::atomic<bool>& stop) {
    std::unique_lock lock(mutex_);
    // The 50 ms limit bounds the delay when stop is set just before the wait begins and its
    // wake-up is missed. An item already waiting is still handed out after a stop.
    while (!full_ && !stop)
      ready_.wait_for(lock, 50ms);
    if (!full_)
      return false;
    std::swap(slot_, item);
    full_ = false;
    return true;
  }
  void wake() { ready_.notify_all(); }
  // Takes no lock, so it is for use only before the threads start or after they are joined.
  T& slot() { return slot_; }

private:
  std::mutex mutex_;
  std::condition_variable ready_;
  T slot_{};
  bool full_ = false;
};

struct I420 {
  std::vector<uint8_t> y, u, v;
  uint64_t number = 0;
};

// Has no destructor, so swapping just exchanges pointers. Three AVFrames circulate, one each with
// decode, the slot and show; whoever holds one at the end frees it.
struct Frame {
  AVFrame* f = nullptr;
};

// Linux takes at most 15 characters here; a longer name is refused and the old one stays.
void name_thread(const char* name) {
  pthread_setname_np(pthread_self(), name);
}

} // namespace

struct PlainPipeline::State {
  PlainSettings settings;
  std::atomic<bool> stop{false};

  // Declared before the segments, so they are destroyed after them: ShmSegment's destructor still
  // talks to its connection.
  Connection capture_x, show_x;
  std::unique_ptr<ShmSegment> grab_shm, put_shm;
  xcb_damage_damage_t damage = 0;
  uint8_t damage_event = 0;
  xcb_window_t picture_window = 0;
  xcb_gcontext_t gc = 0;
  uint8_t depth = 24;

  x265_param* param = nullptr;
  x265_encoder* encoder = nullptr;
  Fd send_socket, receive_socket;
  AVCodecContext* decoder = nullptr;

  Newest<I420> to_coder;
  Newest<Frame> to_show;

  std::mutex times_mutex;
  std::vector<PictureTimes> times;
  PlainCounts counts; // guarded by times_mutex

  std::thread capture_thread, code_thread, decode_thread, show_thread;

  // Runs write under times_mutex, so write must not lock it again. Numbers past the bound are
  // dropped, which also catches a negative pts turned unsigned.
  template <class F> void note(uint64_t number, F&& write) {
    if (number >= MAX_PICTURES)
      return;
    std::lock_guard lock(times_mutex);
    // Number 5 in an empty vector makes six entries; those skipped keep their default times.
    if (times.size() <= number)
      times.resize(number + 1);
    write(times[number], counts);
  }

  // The threads are stopped and joined before anything they use is freed. Each resource is tested
  // first, because start() may fail halfway and leave later ones unopened.
  ~State() {
    stop = true;
    to_coder.wake();
    to_show.wake();
    for (auto* t : {&capture_thread, &code_thread, &decode_thread, &show_thread})
      if (t->joinable())
        t->join();
    // The frame left in the slot belongs to no thread, so it is freed here.
    if (Frame& f = to_show.slot(); f.f)
      av_frame_free(&f.f);
    if (decoder)
      avcodec_free_context(&decoder);
    if (encoder)
      x265_encoder_close(encoder);
    if (param)
      x265_param_free(param);
    if (capture_x.c && damage)
      xcb_damage_destroy(capture_x.c, damage);
    if (show_x.c && picture_window) {
      xcb_free_gc(show_x.c, gc);
      xcb_destroy_window(show_x.c, picture_window);
      round_trip(show_x.c);
    }
  }

  tarvi::Result<void> open_capture();
  tarvi::Result<void> open_show();
  tarvi::Result<void> open_coder();
  tarvi::Result<void> open_sockets();
  tarvi::Result<void> open_decoder();

  void capture();
  void code();
  void decode();
  void show();
};

tarvi::Result<void> PlainPipeline::State::open_capture() {
  capture_x.c = xcb_connect(settings.display.c_str(), nullptr);
  xcb_connection_t* c = capture_x.c;
  // xcb_connect gives back a connection object even when it fails, so the error has to be asked
  // for.
  if (xcb_connection_has_error(c))
    return tarvi::fail("can't reach the X server");
  const xcb_query_extension_reply_t* d = xcb_get_extension_data(c, &xcb_damage_id);
  if (!d || !d->present)
    return tarvi::fail("no DAMAGE");
  // DAMAGE requires a client to negotiate the version before its other requests; the answer itself
  // isn't needed.
  std::free(xcb_damage_query_version_reply(c, xcb_damage_query_version(c, 1, 1), nullptr));
  // The server assigns each extension its event codes at run time, so capture() adds the event's
  // offset to this base.
  damage_event = d->first_event;
  damage = xcb_generate_id(c);
  // At this level one event comes when the damage goes from empty to non-empty, and no further one
  // until capture() subtracts it.
  xcb_damage_create(c, damage, settings.window, XCB_DAMAGE_REPORT_LEVEL_NON_EMPTY);
  // Four bytes a pixel: 1920 × 1080 takes 8294400 bytes.
  TRY(shm, ShmSegment::attach(c, size_t(settings.width) * settings.height * 4));
  grab_shm = std::move(shm);
  round_trip(c);
  return {};
}

tarvi::Result<void> PlainPipeline::State::open_show() {
  show_x.c = xcb_connect(settings.display.c_str(), nullptr);
  xcb_connection_t* c = show_x.c;
  if (xcb_connection_has_error(c))
    return tarvi::fail("can't reach the X server");
  xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
  // The window copies its parent's depth, and the images put into it must state the same one.
  depth = screen->root_depth;
  picture_window = xcb_generate_id(c);
  // Without a background the server doesn't clear exposed areas before a picture is put there.
  const uint32_t values[] = {XCB_BACK_PIXMAP_NONE};
  xcb_create_window(c, XCB_COPY_FROM_PARENT, picture_window, screen->root, int16_t(settings.show_x),
                    int16_t(settings.show_y), uint16_t(settings.width), uint16_t(settings.height),
                    0, XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual, XCB_CW_BACK_PIXMAP,
                    values);
  const char title[] = "Plain pipeline";
  xcb_change_property(c, XCB_PROP_MODE_REPLACE, picture_window, XCB_ATOM_WM_NAME, XCB_ATOM_STRING,
                      8, sizeof title - 1, title);
  xcb_map_window(c, picture_window);
  gc = xcb_generate_id(c);
  xcb_create_gc(c, gc, picture_window, 0, nullptr);
  TRY(shm, ShmSegment::attach(c, size_t(settings.width) * settings.height * 4));
  put_shm = std::move(shm);
  round_trip(c);
  return {};
}

// The stream settings are those of tarvi's coder (the same rate control, one reference, an
// endless GOP: the one receiver is there from the first picture), the threads x265's own
// defaults for a single frame thread: its pool on every core.
tarvi::Result<void> PlainPipeline::State::open_coder() {
  param = x265_param_alloc();
  if (!param || x265_param_default_preset(param, "ultrafast", "zerolatency") < 0)
    return tarvi::fail("x265 lacks the ultrafast preset");
  x265_param* p = param;
  p->logLevel = X265_LOG_NONE;
  p->sourceWidth = settings.width;
  p->sourceHeight = settings.height;
  p->fpsNum = 60;
  p->fpsDenom = 1;
  p->internalCsp = X265_CSP_I420;
  p->frameNumThreads = 1;
  p->bframes = 0;
  p->lookaheadDepth = 0;
  p->keyframeMax = -1;
  p->scenecutThreshold = 0;
  p->maxNumReferences = 1;
  // The parameter sets come with the keyframes in the stream itself, as nothing here sends them
  // separately.
  p->bRepeatHeaders = 1;
  // Each NAL unit then begins with a start code, which code() strips before packing.
  p->bAnnexB = 1;
  p->maxSlices = settings.slices;
  const int kbps = int(settings.kbps);
  p->rc.rateControlMode = X265_RC_ABR;
  p->rc.bitrate = kbps;
  p->rc.vbvMaxBitrate = kbps;
  // Holds one picture's share at 60 a second: 20000 kbit/s gives 333 kbit. The floor of 1 matters
  // below 60 kbit/s, where the division gives 0 and x265 would take the buffer limit as off.
  p->rc.vbvBufferSize = std::max(kbps / 60, 1);
  if (x265_param_apply_profile(p, "main") < 0)
    return tarvi::fail("x265 can't code the Main profile");
  // x265 names its pool's threads after the thread that opens it.
  std::thread([&] {
    name_thread("hevc pool");
    encoder = x265_encoder_open(p);
  }).join();
  if (!encoder)
    return tarvi::fail("x265 refused its settings");
  return {};
}

tarvi::Result<void> PlainPipeline::State::open_sockets() {
  receive_socket.fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  send_socket.fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (receive_socket.fd < 0 || send_socket.fd < 0)
    return tarvi::fail("no UDP socket");
  // Room for a few pictures' packets while the decoder is busy.
  const int buffer = 4 << 20;
  ::setsockopt(receive_socket.fd, SOL_SOCKET, SO_RCVBUF, &buffer, sizeof buffer);
  ::setsockopt(send_socket.fd, SOL_SOCKET, SO_SNDBUF, &buffer, sizeof buffer);
  sockaddr_in at{};
  at.sin_family = AF_INET;
  at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof at;
  // The port is still 0 at the bind, so the kernel picks a free one; getsockname reads it into the
  // same address, which the sender then connects to.
  if (::bind(receive_socket.fd, reinterpret_cast<sockaddr*>(&at), sizeof at) != 0 ||
      ::getsockname(receive_socket.fd, reinterpret_cast<sockaddr*>(&at), &length) != 0 ||
      ::connect(send_socket.fd, reinterpret_cast<sockaddr*>(&at), sizeof at) != 0)
    return tarvi::fail("can't open UDP on loopback");
  return {};
}

tarvi::Result<void> PlainPipeline::State::open_decoder() {
  const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_HEVC);
  if (!codec)
    return tarvi::fail("libavcodec has no HEVC decoder");
  decoder = avcodec_alloc_context3(codec);
  if (!decoder)
    return tarvi::fail("no memory for the decoder");
  // Frame threading would hold pictures back inside the decoder; one thread avoids that.
  decoder->thread_count = 1;
  decoder->flags |= AV_CODEC_FLAG_LOW_DELAY;
  if (avcodec_open2(decoder, codec, nullptr) < 0)
    return tarvi::fail("libavcodec can't open its HEVC decoder");
  return {};
}

// Waits for the window to change, takes the change, grabs the whole window and converts it.
void PlainPipeline::State::capture() {
  name_thread("capture");
  xcb_connection_t* c = capture_x.c;
  const int w = settings.width, h = settings.height;
  const auto geometry = tarvi_test::counter::geometry(0, w, h);
  I420 picture;
  // start() admits only even sizes, so the chroma halves are exact: 1920 × 1080 gives 2073600
  // bytes of Y and 518400 each of U and V.
  picture.y.resize(size_t(w) * h);
  picture.u.resize(size_t(w / 2) * (h / 2));
  picture.v.resize(picture.u.size());
  uint64_t number = 0;
  pollfd p{xcb_get_file_descriptor(c), POLLIN, 0};
  while (!stop) {
    bool damaged = false;
    // Empties the queue before polling, since xcb may have read events off the socket while
    // waiting for a reply and poll() wouldn't report those. Several changes lead to one grab.
    while (xcb_generic_event_t* e = xcb_poll_for_event(c)) {
      // The mask drops the top bit, which marks events sent by another client.
      damaged |= (e->response_type & 0x7f) == damage_event + XCB_DAMAGE_NOTIFY;
      std::free(e);
    }
    if (!damaged) {
      ::poll(&p, 1, 50);
      continue;
    }
    // Comes before the grab: a change drawn after this raises a new event and is grabbed next
    // time. Subtracting after the grab could discard a change that the picture lacks.
    xcb_damage_subtract(c, damage, XCB_NONE, XCB_NONE);
    auto* reply = xcb_shm_get_image_reply(
        c,
        xcb_shm_get_image(c, settings.window, 0, 0, uint16_t(w), uint16_t(h), ~0u,
                          XCB_IMAGE_FORMAT_Z_PIXMAP, grab_shm->seg(), 0),
        nullptr);
    if (!reply)
      continue; // the window went away or changed size
    std::free(reply);
    const uint8_t* bgra = grab_shm->data();
    // Reads one row at half a block's height and one at one and a half: rows 8 and 24 for a height
    // of 16. The BGRA pixels are read directly, before conversion and coding alter them.
    const auto counter =
        read_counter(bgra + size_t(geometry.block_height / 2) * w * 4,
                     bgra + size_t(geometry.block_height * 3 / 2) * w * 4, geometry);
    libyuv::ARGBToI420(bgra, w * 4, picture.y.data(), w, picture.u.data(), w / 2, picture.v.data(),
                       w / 2, w, h);
    // Taken after the conversion, so the capture hop includes both the grab and the conversion.
    const auto now = Clock::now();
    picture.number = number;
    note(number, [&](PictureTimes& t, PlainCounts& n) {
      t.counter = counter;
      t.captured = now;
      ++n.captured;
    });
    ++number;
    if (to_coder.put(picture)) {
      std::lock_guard lock(times_mutex);
      ++counts.replaced_before_coding;
    }
    // The slot and code()'s own picture start out empty, so the first swaps can hand back buffers
    // without room; later ones are already the right size.
    if (picture.y.size() != size_t(w) * h) {
      picture.y.resize(size_t(w) * h);
      picture.u.resize(size_t(w / 2) * (h / 2));
      picture.v.resize(picture.u.size());
    }
  }
}

// Codes the newest picture, packs its NAL units in RTP and sends them.
void PlainPipeline::State::code() {
  name_thread("code");
  x265_picture in;
  x265_picture_init(param, &in);
  x265_picture out;
  x265_picture_init(param, &out);
  rtp::Packetizer packetizer(0x7a72);
  I420 picture;
  uint64_t packets = 0, bytes = 0;
  // Counts only datagrams the socket took whole; a refused one isn't sent again.
  auto send = [&](std::span<const uint8_t> packet) {
    if (::send(send_socket.fd, packet.data(), packet.size(), 0) == ssize_t(packet.size())) {
      ++packets;
      bytes += packet.size();
    }
  };
  while (to_coder.take(picture, stop)) {
    in.planes[0] = picture.y.data();
    in.planes[1] = picture.u.data();
    in.planes[2] = picture.v.data();
    in.stride[0] = settings.width;
    in.stride[1] = in.stride[2] = settings.width / 2;
    in.pts = int64_t(picture.number);
    x265_nal* nals = nullptr;
    uint32_t count = 0;
    const auto call = Clock::now();
    // A result of 0 means that the coder took the picture but gave none back yet.
    int got = x265_encoder_encode(encoder, &nals, &count, &in, &out);
    if (got == 0 && settings.collect)
      got = x265_encoder_encode(encoder, &nals, &count, nullptr, &out);
    const auto coded = Clock::now();
    {
      std::lock_guard lock(times_mutex);
      ++counts.calls;
      counts.call_time += coded - call;
    }
    if (got <= 0 || count == 0)
      continue;
    // Names the picture that came out, which may be an earlier one than the picture just put in,
    // so the times are filed under it.
    const uint64_t number = uint64_t(out.pts);
    packets = bytes = 0;
    for (uint32_t i = 0; i < count; ++i) {
      std::span<const uint8_t> nal(nals[i].payload, nals[i].sizeBytes);
      // Strips the start code, of three or four bytes: from 00 00 00 01 the first pass drops one
      // zero, the second the remaining 00 00 01.
      while (nal.size() > 3 && nal[0] == 0 && nal[1] == 0 && (nal[2] == 1 || nal[2] == 0))
        nal = nal.subspan(nal[2] == 1 ? 3 : 1);
      // All NAL units of a picture share one timestamp, such as 10500 for number 7, and the last
      // one is flagged so that the receiver knows the picture is complete.
      packetizer.packetize(nal, uint32_t(number * TICKS_PER_PICTURE), i + 1 == count, send);
    }
    const auto sent = Clock::now();
    note(number, [&](PictureTimes& t, PlainCounts& n) {
      t.coded = coded;
      t.sent = sent;
      ++n.coded;
      // With 8 put in and 7 given back this adds 1. Numbers replaced before coding widen the gap
      // too: 9 in and 7 out adds 2.
      n.held_back += picture.number - number;
      n.packets += packets;
      n.bytes += bytes;
    });
  }
}

// Receives the packets, puts each picture together at its marker bit and decodes it.
void PlainPipeline::State::decode() {
  name_thread("decode");
  rtp::Assembler assembler;
  // Larger than the biggest UDP payload, so no datagram is cut short.
  std::vector<uint8_t> datagram(65536);
  AVPacket* packet = av_packet_alloc();
  Frame frame{av_frame_alloc()};
  pollfd p{receive_socket.fd, POLLIN, 0};
  while (!stop && packet && frame.f) {
    if (::poll(&p, 1, 50) <= 0)
      continue;
    // Doesn't block even if the datagram that poll() announced has since been discarded, so stop
    // is still noticed.
    const ssize_t n = ::recv(receive_socket.fd, datagram.data(), datagram.size(), MSG_DONTWAIT);
    if (n <= 0)
      continue;
    auto unit = assembler.push(std::span(datagram.data(), size_t(n)));
    if (!unit)
      continue;
    const auto received = Clock::now();
    // Undoes the sender's multiplication: 10500 / 1500 is number 7.
    const uint64_t number = unit->timestamp / TICKS_PER_PICTURE;
    note(number, [&](PictureTimes& t, PlainCounts& c) {
      t.received = received;
      ++c.received;
      c.broken += !unit->intact;
      // Assigned rather than added, since the assembler keeps the count itself.
      c.lost_packets = assembler.lost();
    });
    if (!unit->intact)
      continue;
    const size_t size = unit->data.size();
    // libavcodec may read past the end of its input and requires zeroed padding there; the
    // packet's size leaves it out.
    unit->data.resize(size + AV_INPUT_BUFFER_PADDING_SIZE, 0);
    packet->data = unit->data.data();
    packet->size = int(size);
    packet->pts = int64_t(number);
    const int sent = avcodec_send_packet(decoder, packet);
    // The packet only borrowed the unit's bytes, so this resets its fields and frees no data.
    av_packet_unref(packet);
    if (sent < 0)
      continue;
    while (avcodec_receive_frame(decoder, frame.f) == 0) {
      const auto decoded = Clock::now();
      note(uint64_t(frame.f->pts), [&](PictureTimes& t, PlainCounts& c) {
        t.decoded = decoded;
        ++c.decoded;
      });
      if (to_show.put(frame)) {
        std::lock_guard lock(times_mutex);
        ++counts.replaced_before_showing;
      }
      // The frame swapped back may still hold a replaced picture; this releases its buffers and
      // keeps the AVFrame for the next one.
      av_frame_unref(frame.f);
    }
  }
  av_frame_free(&frame.f);
  av_packet_free(&packet);
}

// Converts the newest decoded picture to BGRA and puts it in the picture window.
void PlainPipeline::State::show() {
  name_thread("show");
  xcb_connection_t* c = show_x.c;
  const int w = settings.width, h = settings.height;
  Frame frame{av_frame_alloc()};
  while (frame.f && to_show.take(frame, stop)) {
    // The shared segment has room for exactly w × h pixels, so a picture of another size or format
    // is skipped.
    if (frame.f->width == w && frame.f->height == h && frame.f->format == AV_PIX_FMT_YUV420P) {
      libyuv::I420ToARGB(frame.f->data[0], frame.f->linesize[0], frame.f->data[1],
                         frame.f->linesize[1], frame.f->data[2], frame.f->linesize[2],
                         put_shm->data(), w * 4, w, h);
      xcb_shm_put_image(c, picture_window, gc, uint16_t(w), uint16_t(h), 0, 0, uint16_t(w),
                        uint16_t(h), 0, 0, depth, XCB_IMAGE_FORMAT_Z_PIXMAP, 0, put_shm->seg(), 0);
      // The server handles requests in order, so once this returns it has read the segment. Only
      // then may the next picture overwrite it, and only then does the picture count as shown.
      round_trip(c);
      const auto shown = Clock::now();
      note(uint64_t(frame.f->pts), [&](PictureTimes& t, PlainCounts& n) {
        t.shown = shown;
        ++n.shown;
      });
    }
    av_frame_unref(frame.f);
  }
  av_frame_free(&frame.f);
}

tarvi::Result<std::unique_ptr<PlainPipeline>> PlainPipeline::start(const PlainSettings& settings) {
  if (settings.width < 64 || settings.height < 64 || settings.width % 2 || settings.height % 2 ||
      settings.width > 8192 || settings.height > 8192)
    return tarvi::fail("the plain pipeline can't carry pictures of that size");
  auto s = std::make_unique<State>();
  s->settings = settings;
  // Room for 16384 pictures, about four and a half minutes at 60 a second, before note() has to
  // reallocate under the lock.
  s->times.reserve(1 << 14);
  TRY_VOID(s->open_capture());
  TRY_VOID(s->open_show());
  TRY_VOID(s->open_coder());
  TRY_VOID(s->open_sockets());
  TRY_VOID(s->open_decoder());
  // decode() gets this frame back from its first put and decodes into it, so the slot can't start
  // out null.
  s->to_show.slot().f = av_frame_alloc();
  if (!s->to_show.slot().f)
    return tarvi::fail("no memory for a picture");
  // Stays valid after the move below: the unique_ptr changes hands, the State doesn't move, and
  // its destructor joins the threads.
  State* state = s.get();
  // Started from the last stage back, so each consumer's thread exists before its producer's.
  s->show_thread = std::thread([state] { state->show(); });
  s->decode_thread = std::thread([state] { state->decode(); });
  s->code_thread = std::thread([state] { state->code(); });
  s->capture_thread = std::thread([state] { state->capture(); });
  return std::unique_ptr<PlainPipeline>(new PlainPipeline(std::move(s)));
}

PlainPipeline::PlainPipeline(std::unique_ptr<State> s) : s_(std::move(s)) {}
PlainPipeline::~PlainPipeline() = default;

// Copies under the lock, so it can be called while the pipeline runs.
std::vector<PictureTimes> PlainPipeline::times() {
  std::lock_guard lock(s_->times_mutex);
  return s_->times;
}

PlainCounts PlainPipeline::counts() {
  std::lock_guard lock(s_->times_mutex);
  return s_->counts;
}

// ---------------------------------------------------------------------------------------------

const char* Hops::most() const {
  // The first of equal means wins, so with no pictures counted this names "capture".
  return NAMES[std::max_element(std::begin(mean_ms), std::end(mean_ms)) - std::begin(mean_ms)];
}

// Averages over pictures captured between from and half a second before to, which leaves the last
// ones time to be seen. A picture counts only with its counter read, every stage used here
// reached, and both its paint and its first sighting found.
Hops hops_of(const std::vector<PictureTimes>& times, const Timeline& painted, const Timeline& seen,
             Clock::time_point from, Clock::time_point to) {
  Hops hops;
  std::map<uint32_t, bool> counted;
  const Clock::time_point none{};
  for (const PictureTimes& t : times) {
    if (!t.counter || t.captured < from || t.captured > to - 500ms || t.shown == none ||
        t.decoded == none || t.received == none || t.coded == none)
      continue;
    // The counter's paint last before the capture (the painter notes a paint once the server
    // has it, which may be a little after the capture took it); the first picture that
    // carries a counter counts.
    auto p = std::upper_bound(painted.begin(), painted.end(), t.captured + 50ms,
                              [](Clock::time_point at, const auto& e) { return at < e.second; });
    // Walks back from 50 ms after the capture through at most 120 paints. Only the low 16 bits are
    // compared, so paint 65537 matches a counter of 1; the latest match wins, as counters repeat.
    std::optional<Clock::time_point> found;
    for (int k = 0; p != painted.begin() && k < 120 && !found; ++k)
      if (--p; (p->first & 0xffff) == *t.counter)
        found = p->second;
    if (!found)
      continue;
    const Clock::time_point painted_at = *found;
    // Later pictures with the same counter are skipped, even if the first one then turns out never
    // to have been seen.
    if (std::exchange(counted[*t.counter], true))
      continue;
    const auto seen_at = first_seen(seen, *t.counter, painted_at);
    if (!seen_at)
      continue;
    const Clock::time_point at[6] = {painted_at, t.captured, t.coded,
                                     t.received, t.decoded,  *seen_at};
    // Each hop starts where the one before ended, so the five add up to the whole time from paint
    // to sighting.
    for (int k = 0; k < 5; ++k)
      hops.mean_ms[k] += ms(at[k + 1] - at[k]);
    ++hops.pictures;
  }
  // Turns the sums into means, leaving 0 when no picture counted.
  for (double& m : hops.mean_ms)
    m = hops.pictures ? m / double(hops.pictures) : 0;
  return hops;
}

} // namespace tarvi_bench::g2g
