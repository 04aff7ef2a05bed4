#include "platform/camera/v4l2_camera.h"

#include <fcntl.h>
#include <linux/videodev2.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>

#include "core/log/log.h"
#include "platform/camera/camera_convert.h"

namespace vantoria_platform::camera {

namespace log = vantoria_core::log;
using vantoria_core::CoreError;
using vantoria_core::Result;
using vantoria_core::screen::Frame;

namespace {

constexpr std::string_view kLogTarget = "vantoria_platform::camera";
constexpr int kReadPollMs = 500;
constexpr std::chrono::milliseconds kFailurePause{50};
constexpr uint32_t kBufferCount = 4;

int xioctl(int fd, unsigned long request, void* arg) {
  int r = 0;
  do {
    r = ioctl(fd, request, arg);
  } while (r == -1 && errno == EINTR);
  return r;
}

class Fd {
 public:
  explicit Fd(int fd = -1) : fd_(fd) {}
  Fd(Fd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  Fd& operator=(Fd&& other) noexcept {
    std::swap(fd_, other.fd_);
    return *this;
  }
  ~Fd() {
    if (fd_ >= 0) close(fd_);
  }
  int get() const { return fd_; }

 private:
  int fd_;
};

// The video devices of a folder in number order (video0, video1, ..., video10).
std::vector<std::filesystem::path> video_devices(const std::filesystem::path& dir) {
  std::vector<std::pair<unsigned long, std::filesystem::path>> found;
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator(dir, ec)) {
    const std::string name = entry.path().filename().string();
    if (name.rfind("video", 0) != 0 || name.size() == 5) continue;
    const std::string digits = name.substr(5);
    if (!std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; })) continue;
    found.emplace_back(std::stoul(digits), entry.path());
  }
  std::sort(found.begin(), found.end());
  std::vector<std::filesystem::path> paths;
  for (auto& item : found) paths.push_back(std::move(item.second));
  return paths;
}

bool can_capture(int fd) {
  v4l2_capability cap{};
  if (xioctl(fd, VIDIOC_QUERYCAP, &cap) != 0) return false;
  const uint32_t caps = (cap.capabilities & V4L2_CAP_DEVICE_CAPS) ? cap.device_caps : cap.capabilities;
  return (caps & V4L2_CAP_VIDEO_CAPTURE) && (caps & V4L2_CAP_STREAMING);
}

Result<Fd> open_first_camera(const std::filesystem::path& dir) {
  std::optional<CoreError> open_error;
  for (const auto& path : video_devices(dir)) {
    Fd fd(open(path.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC));
    if (fd.get() < 0) {
      if (!open_error) open_error = camera_step_error("abrindo", errno);
      continue;
    }
    if (can_capture(fd.get())) return fd;
  }
  if (open_error) return *open_error;
  return CoreError::capture("nenhuma câmera encontrada");
}

bool convertible(uint32_t fourcc) { return fourcc == V4L2_PIX_FMT_YUYV || fourcc == V4L2_PIX_FMT_MJPEG; }

struct SizeChoice {
  uint32_t fourcc;
  uint32_t width;
  uint32_t height;
};

// Every discrete size of the formats we can convert, in the order the driver lists them.
std::vector<SizeChoice> offered_sizes(int fd) {
  std::vector<SizeChoice> sizes;
  for (uint32_t i = 0; i < 256; ++i) {
    v4l2_fmtdesc desc{};
    desc.index = i;
    desc.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    if (xioctl(fd, VIDIOC_ENUM_FMT, &desc) != 0) break;
    if (!convertible(desc.pixelformat)) continue;
    for (uint32_t j = 0; j < 256; ++j) {
      v4l2_frmsizeenum size{};
      size.index = j;
      size.pixel_format = desc.pixelformat;
      if (xioctl(fd, VIDIOC_ENUM_FRAMESIZES, &size) != 0 || size.type != V4L2_FRMSIZE_TYPE_DISCRETE) break;
      sizes.push_back({desc.pixelformat, size.discrete.width, size.discrete.height});
    }
  }
  return sizes;
}

struct Mapping {
  void* start = MAP_FAILED;
  size_t length = 0;
};

// The open device with its mapped buffers; streaming stops and everything is released with it.
struct Capture {
  Fd fd;
  std::vector<Mapping> buffers;
  bool streaming = false;
  uint32_t fourcc = 0;
  uint32_t width = 0;
  uint32_t height = 0;
  uint32_t stride = 0;

  Capture() = default;
  Capture(const Capture&) = delete;
  Capture& operator=(const Capture&) = delete;
  ~Capture() {
    if (streaming) {
      v4l2_buf_type type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
      xioctl(fd.get(), VIDIOC_STREAMOFF, &type);
    }
    for (const Mapping& m : buffers) {
      if (m.start != MAP_FAILED) munmap(m.start, m.length);
    }
  }
};

vantoria_core::Status set_format(Capture& capture) {
  const std::vector<SizeChoice> sizes = offered_sizes(capture.fd.get());
  std::vector<uint32_t> widths;
  for (const SizeChoice& s : sizes) widths.push_back(s.width);
  v4l2_format format{};
  format.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
  if (xioctl(capture.fd.get(), VIDIOC_G_FMT, &format) != 0) return camera_step_error("formato", errno);
  if (std::optional<size_t> chosen = choose_camera_width(widths)) {
    format.fmt.pix.pixelformat = sizes[*chosen].fourcc;
    format.fmt.pix.width = sizes[*chosen].width;
    format.fmt.pix.height = sizes[*chosen].height;
    format.fmt.pix.field = V4L2_FIELD_ANY;
    if (xioctl(capture.fd.get(), VIDIOC_S_FMT, &format) != 0) {
      log::warn(kLogTarget, "câmera recusou o formato nativo escolhido: " + camera_step_error("formato", errno).text);
      if (xioctl(capture.fd.get(), VIDIOC_G_FMT, &format) != 0) return camera_step_error("formato", errno);
    }
  }
  if (!convertible(format.fmt.pix.pixelformat)) {
    return CoreError::capture("câmera: formato de imagem não suportado (só YUYV e MJPEG)");
  }
  capture.fourcc = format.fmt.pix.pixelformat;
  capture.width = format.fmt.pix.width;
  capture.height = format.fmt.pix.height;
  capture.stride = format.fmt.pix.bytesperline != 0 ? format.fmt.pix.bytesperline : capture.width * 2;
  return {};
}

vantoria_core::Status start_streaming(Capture& capture) {
  const int fd = capture.fd.get();
  v4l2_requestbuffers request{};
  request.count = kBufferCount;
  request.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
  request.memory = V4L2_MEMORY_MMAP;
  if (xioctl(fd, VIDIOC_REQBUFS, &request) != 0) return camera_step_error("leitor", errno);
  if (request.count == 0) return camera_step_error("leitor", ENOMEM);
  for (uint32_t i = 0; i < request.count; ++i) {
    v4l2_buffer buffer{};
    buffer.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    buffer.memory = V4L2_MEMORY_MMAP;
    buffer.index = i;
    if (xioctl(fd, VIDIOC_QUERYBUF, &buffer) != 0) return camera_step_error("leitor", errno);
    Mapping m;
    m.length = buffer.length;
    m.start = mmap(nullptr, buffer.length, PROT_READ | PROT_WRITE, MAP_SHARED, fd, buffer.m.offset);
    if (m.start == MAP_FAILED) return camera_step_error("leitor", errno);
    capture.buffers.push_back(m);
    if (xioctl(fd, VIDIOC_QBUF, &buffer) != 0) return camera_step_error("leitor", errno);
  }
  v4l2_buf_type type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
  if (xioctl(fd, VIDIOC_STREAMON, &type) != 0) return camera_step_error("leitor", errno);
  capture.streaming = true;
  return {};
}

// One read: nothing (no picture yet), a frame, or an error.
Result<std::optional<Frame>> read_frame(Capture& capture) {
  const int fd = capture.fd.get();
  pollfd waiting{fd, POLLIN, 0};
  const int ready = poll(&waiting, 1, kReadPollMs);
  if (ready < 0 && errno != EINTR) return camera_step_error("lendo", errno);
  if (ready <= 0) return std::optional<Frame>{};
  v4l2_buffer buffer{};
  buffer.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
  buffer.memory = V4L2_MEMORY_MMAP;
  if (xioctl(fd, VIDIOC_DQBUF, &buffer) != 0) {
    if (errno == EAGAIN) return std::optional<Frame>{};
    return camera_step_error("lendo", errno);
  }
  Result<std::optional<Frame>> result = std::optional<Frame>{};
  if (capture.width == 0 || capture.height == 0 || capture.width > kMaxCameraSide || capture.height > kMaxCameraSide) {
    result = CoreError::capture("câmera: tamanho de quadro inválido");
  } else if (buffer.index < capture.buffers.size()) {
    const Mapping& m = capture.buffers[buffer.index];
    const vantoria_core::ByteView data(static_cast<const uint8_t*>(m.start), std::min<size_t>(buffer.bytesused, m.length));
    if (capture.fourcc == V4L2_PIX_FMT_YUYV) {
      result = std::optional<Frame>(yuyv_to_bgra(data, capture.width, capture.height, capture.stride));
    } else {
      Result<Frame> decoded = mjpeg_to_bgra(data, capture.width, capture.height);
      if (decoded.ok()) {
        result = std::optional<Frame>(std::move(decoded).value());
      } else {
        result = std::move(decoded).error();
      }
    }
  }
  if (xioctl(fd, VIDIOC_QBUF, &buffer) != 0 && result.ok()) result = camera_step_error("lendo", errno);
  return result;
}

void read_until_stopped(Capture& capture, const StopFlag& stop, const CameraCallback& callback) {
  ReadFailures failures;
  while (!stop->load()) {
    Result<std::optional<Frame>> read = read_frame(capture);
    if (read.ok()) {
      if (!read.value()) continue;
      failures.reset();
      callback(std::move(*read.value()));
      continue;
    }
    if (failures.add()) {
      log::warn(kLogTarget, "falha lendo a câmera (" + std::to_string(failures.count) +
                                "x): " + vantoria_core::core_error_display(read.error()));
    }
    if (failures.given_up()) {
      log::warn(kLogTarget, "câmera parou de responder; desligando");
      return;
    }
    std::this_thread::sleep_for(kFailurePause);
  }
}

}  // namespace

std::optional<size_t> choose_camera_width(const std::vector<uint32_t>& widths) {
  std::optional<size_t> best;
  uint64_t best_score = 0;
  for (size_t i = 0; i < widths.size(); ++i) {
    const uint64_t w = widths[i];
    const uint64_t score = w >= 640 ? w - 640 : 10640 - w;
    if (!best || score < best_score) {
      best = i;
      best_score = score;
    }
  }
  return best;
}

CoreError camera_step_error(const char* step, int error_number) {
  return CoreError::capture(std::string("câmera (") + step + "): " + std::strerror(error_number) + " (" +
                            std::to_string(error_number) + ")");
}

void camera_thread(DeviceAnswer& answer, const StopFlag& stop, CameraCallback callback) {
  camera_thread_in("/dev", answer, stop, std::move(callback));
}

void camera_thread_in(const std::filesystem::path& dev_dir, DeviceAnswer& answer, const StopFlag& stop,
                      CameraCallback callback) {
  Result<Fd> fd = open_first_camera(dev_dir);
  if (!fd.ok()) {
    answer.send(std::move(fd).error());
    return;
  }
  Capture capture;
  capture.fd = std::move(fd).value();
  vantoria_core::Status ready = set_format(capture);
  if (ready.ok()) ready = start_streaming(capture);
  if (!ready.ok()) {
    answer.send(std::move(ready));
    return;
  }
  log::info(kLogTarget, "câmera aberta",
            {{"width", capture.width}, {"height", capture.height}, {"stride", capture.stride}});
  answer.send(vantoria_core::Status{});
  read_until_stopped(capture, stop, callback);
}

}  // namespace vantoria_platform::camera
