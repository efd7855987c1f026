#include "web/static.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>
#include <utility>

#include "web/content.hpp"
#include "web/path_clean.hpp"

namespace web {

namespace detail {
namespace {

// Owns one file descriptor; closes it on every road out.
class UniqueFd {
 public:
  explicit UniqueFd(int fd = -1) : fd_(fd) {}
  UniqueFd(UniqueFd&& o) noexcept : fd_(std::exchange(o.fd_, -1)) {}
  UniqueFd& operator=(UniqueFd&& o) noexcept {
    if (this != &o) {
      reset();
      fd_ = std::exchange(o.fd_, -1);
    }
    return *this;
  }
  ~UniqueFd() { reset(); }
  int get() const { return fd_; }
  explicit operator bool() const { return fd_ >= 0; }
  void reset() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

 private:
  int fd_;
};

// O_NONBLOCK so that a named pipe under the root cannot hold the request forever at open.
UniqueFd openFile(const std::string& path) {
  return UniqueFd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
}

// The root itself is named with a trailing "/", so that a root that is no directory (a
// regular file, a link to one) fails to open instead of being served.
std::string joinName(const std::string& root, std::string_view name) {
  if (root.ends_with('/')) return name == "." ? root : root + std::string(name);
  if (name == ".") return root + "/";
  return root + "/" + std::string(name);
}

Error statError(const std::string& path) {
  return newError("stat " + path + ": " + std::system_category().message(errno));
}

asio::awaitable<Error> serveStatic(Context& c, std::string root) {
  Unescaped rest = unescapePath(c.param("*"));
  if (!rest.value) co_return newError(unescapeErrorText(rest.badEscape));
  std::optional<std::string> name = staticFileName(*rest.value);
  if (!name) co_return errNotFound();

  // The look-up's open file is the one served: opening it a second time would only cost.
  std::string path = joinName(root, *name);
  struct stat st {};
  UniqueFd file = openFile(path);
  if (!file || ::fstat(file.get(), &st) != 0) co_return errNotFound();
  // Pipes, sockets and devices are not served.
  if (!S_ISDIR(st.st_mode) && !S_ISREG(st.st_mode)) co_return errNotFound();
  if (S_ISDIR(st.st_mode) && !c.request().path.ends_with('/'))
    co_return c.redirect(301, c.request().path + "/");

  std::string served(baseName(*name));
  if (S_ISDIR(st.st_mode)) {
    path = joinName(root, cleanPath(*name + "/index.html"));
    file = openFile(path);
    if (!file) co_return errNotFound();
    if (::fstat(file.get(), &st) != 0) co_return statError(path);
    served = "index.html";
  }
  if (!S_ISREG(st.st_mode)) co_return errNotFound();
  co_return co_await serveContent(c, std::move(served), st.st_mtim, file.get());
}

}  // namespace
}  // namespace detail

std::string staticRoot(std::string_view fileRoot, std::string_view dir) {
  std::string cleaned = cleanPath(dir);
  if (cleaned.front() == '/') return cleaned;
  return cleanPath(std::string(fileRoot) + "/" + cleaned);
}

void registerStatic(App& app, std::string_view prefix, std::string_view dir) {
  std::string root = staticRoot(app.fileRoot(), dir);
  app.add("GET", std::string(prefix) + "*",
          [root](Context& c) { return detail::serveStatic(c, root); });
}

}  // namespace web
