/*
 * Decodes the tray images, installs their symbolic twins on disk, and holds the state of each icon
 * along with the application's registry of icons. A TrayIcon keeps its image, name, theme path and
 * tooltip under one mutex; its image and tooltip setters also notify the exporter once there is
 * one, and the exporter reads the values back through the getters. The theme path sends no notice,
 * so it has to be set before export. The registry has a mutex of its own and hands out shared
 * pointers, so an icon found by id outlives its replacement.
 */
#include "tray/tray.hpp"

#include <gdk-pixbuf/gdk-pixbuf.h>

#include <fstream>
#include <iterator>
#include <map>

#include "display/glib_ptr.hpp"
#include "lib/fatal.hpp"
#include "tray/exporter.hpp"
#include "tray/tray_images.hpp"

namespace sayo::tray {

std::expected<Image, std::string> decode_png(std::span<const std::uint8_t> bytes) {
  if (bytes.empty()) return std::unexpected(std::string("decode image: no data"));
  display::GObjectPtr<GdkPixbufLoader> loader(gdk_pixbuf_loader_new_with_type("png", nullptr));
  if (!loader) return std::unexpected(std::string("no PNG decoder"));
  // Writing and closing each get their own error, since GLib forbids passing in an error that is
  // already set. The write error is reported first because a failed write usually makes the close
  // fail too.
  display::GErrorOut error;
  bool ok = gdk_pixbuf_loader_write(loader.get(), bytes.data(), bytes.size(), error.out());
  display::GErrorOut close_error;
  // Closed on every path, or the loader complains when it is freed.
  bool closed = gdk_pixbuf_loader_close(loader.get(), close_error.out());
  if (!ok) return std::unexpected("decode image: " + std::string(error.message()));
  if (!closed) return std::unexpected("decode image: " + std::string(close_error.message()));
  // The loader owns this pixbuf. The code below takes a reference of its own or makes a converted
  // copy, and g_object_unref on the smart pointer then fits both cases.
  GdkPixbuf* pixbuf = gdk_pixbuf_loader_get_pixbuf(loader.get());
  if (!pixbuf) return std::unexpected(std::string("decode image: no image"));
  // An image without alpha gets a fourth channel, fully opaque. The FALSE means that no colour is
  // turned transparent, so the three zeros have no effect.
  display::GObjectPtr<GdkPixbuf> rgba(gdk_pixbuf_get_has_alpha(pixbuf) ? GDK_PIXBUF(g_object_ref(pixbuf))
                                                                     : gdk_pixbuf_add_alpha(pixbuf, FALSE, 0, 0, 0));
  // The row copy below assumes four bytes per pixel, so any other layout has to be refused before
  // it.
  if (!rgba || gdk_pixbuf_get_bits_per_sample(rgba.get()) != 8 || gdk_pixbuf_get_n_channels(rgba.get()) != 4)
    return std::unexpected(std::string("decode image: unsupported pixel format"));
  Image image;
  image.width = gdk_pixbuf_get_width(rgba.get());
  image.height = gdk_pixbuf_get_height(rgba.get());
  // A row in memory may be padded, so rows are found by the stride and not by width * 4. With a
  // width of 3 and a stride of 16, row 2 starts at byte 32 but only 12 bytes of it are copied,
  // which leaves image.rgba without gaps.
  const int stride = gdk_pixbuf_get_rowstride(rgba.get());
  const guint8* pixels = gdk_pixbuf_read_pixels(rgba.get());
  image.rgba.reserve(static_cast<std::size_t>(image.width) * static_cast<std::size_t>(image.height) * 4);
  for (int y = 0; y < image.height; ++y) {
    const guint8* row = pixels + static_cast<std::ptrdiff_t>(y) * stride;
    image.rgba.insert(image.rgba.end(), row, row + static_cast<std::ptrdiff_t>(image.width) * 4);
  }
  return image;
}

std::span<const std::uint8_t> mark_png(Mark mark) {
  switch (mark) {
    case Mark::plain: return images::plain();
    case Mark::recording: return images::recording();
    case Mark::busy: return images::busy();
    case Mark::error: return images::error();
  }
  // Reached only by a value outside the enumeration. The cases name each mark without a default,
  // so compilers can warn when a new mark is not handled.
  return images::plain();
}

std::string symbolic_name(Mark mark) {
  switch (mark) {
    case Mark::plain: return "sayo-tray-plain-symbolic";
    case Mark::recording: return "sayo-tray-recording-symbolic";
    case Mark::busy: return "sayo-tray-busy-symbolic";
    case Mark::error: return "sayo-tray-error-symbolic";
  }
  return "sayo-tray-plain-symbolic";
}

std::string_view symbolic_svg(Mark mark) {
  switch (mark) {
    case Mark::plain: return images::plain_symbolic();
    case Mark::recording: return images::recording_symbolic();
    case Mark::busy: return images::busy_symbolic();
    case Mark::error: return images::error_symbolic();
  }
  return images::plain_symbolic();
}

// Stops at the first failure, so marks written before it stay in place. Calling it again is cheap
// and picks up where it failed, because files with the right content are skipped.
std::expected<void, std::string> write_symbolic_icons(const std::filesystem::path& dir) {
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  if (ec) return std::unexpected(dir.string() + ": " + ec.message());
  for (Mark mark : {Mark::plain, Mark::recording, Mark::busy, Mark::error}) {
    const auto path = dir / (symbolic_name(mark) + ".svg");
    const std::string_view svg = symbolic_svg(mark);
    std::ifstream in(path, std::ios::binary);
    // A missing or unreadable file reads as an empty string, which differs from the SVG text and
    // so leads to a write.
    std::string old((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (old == svg) continue;
    // Beside, then over: a host reading the folder meanwhile never sees half a file.
    auto tmp = path;
    tmp += ".tmp";
    std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
    out.write(svg.data(), static_cast<std::streamsize>(svg.size()));
    // Closing flushes the buffer, so the check has to come after it: a full disk may show only at
    // this point.
    out.close();
    if (!out) return std::unexpected(tmp.string() + ": cannot be written");
    std::filesystem::rename(tmp, path, ec);
    if (ec) return std::unexpected(path.string() + ": " + ec.message());
  }
  return {};
}

// ---- TrayIcon ----

TrayIcon::TrayIcon(std::string id, Image image, std::vector<MenuItem> menu, MenuHandler on_menu, ClickHandler on_click)
    : id_(std::move(id)),
      menu_(std::move(menu)),
      on_menu_(std::move(on_menu)),
      on_click_(std::move(on_click)),
      image_(std::move(image)) {}

TrayIcon::~TrayIcon() {
  // The exporter's bus objects belong to the main thread.
  if (exporter_ && !on_main_thread()) {
    std::shared_ptr<Exporter> last(std::move(exporter_));
    host::run_on_main([last] {});
  }
}

// Image and name change under one lock and are announced once. Leaving out the name clears the old
// one, so a host cannot go on showing the previous symbol. The mutex is not recursive: changed()
// must not call this icon's getters on the same thread before it returns.
void TrayIcon::set_icon(Image image, std::string name) {
  std::lock_guard lock(mutex_);
  image_ = std::move(image);
  icon_name_ = std::move(name);
  if (exporter_) exporter_->changed(Exporter::Change::icon);
}

// Without a theme path the host has no folder of ours to search, so the name is withheld and the
// pixels are used.
std::string TrayIcon::icon_name() const {
  std::lock_guard lock(mutex_);
  return theme_path_.empty() ? std::string() : icon_name_;
}

void TrayIcon::set_theme_path(std::string path) {
  std::lock_guard lock(mutex_);
  theme_path_ = std::move(path);
}

std::string TrayIcon::theme_path() const {
  std::lock_guard lock(mutex_);
  return theme_path_;
}

void TrayIcon::set_tooltip(std::optional<std::string> tooltip) {
  std::lock_guard lock(mutex_);
  tooltip_ = std::move(tooltip);
  if (exporter_) exporter_->changed(Exporter::Change::tooltip);
}

// Returned by value, as are the other guarded fields: a reference would be read after the lock is
// gone, while another thread may be replacing the image.
Image TrayIcon::icon() const {
  std::lock_guard lock(mutex_);
  return image_;
}

std::optional<std::string> TrayIcon::tooltip() const {
  std::lock_guard lock(mutex_);
  return tooltip_;
}

// The handlers are constant after construction and run without the mutex, so a handler may call
// the setters and getters of this same icon.
void TrayIcon::menu_event(host::App& app, std::string_view item_id) const {
  if (on_menu_) on_menu_(app, item_id);
}

void TrayIcon::click_event(host::App& app, const TrayClick& click) const {
  if (on_click_) on_click_(app, click);
}

void TrayIcon::export_on_session_bus(host::App& app, std::function<void()> settled, std::string bus_address) {
  // Made without the lock: the exporter reads the icon back while it starts.
  auto exporter = std::make_shared<Exporter>(app, *this, std::move(settled), std::move(bus_address));
  std::lock_guard lock(mutex_);
  exporter_ = std::move(exporter);
}

std::string TrayIcon::bus_name() const {
  std::lock_guard lock(mutex_);
  return exporter_ ? exporter_->bus_name() : std::string();
}

// ---- the application's icons ----

namespace {

struct Trays {
  std::mutex mutex;
  // The transparent comparison lets by_id search with a string_view without making a std::string.
  std::map<std::string, std::shared_ptr<TrayIcon>, std::less<>> icons;
};

std::shared_ptr<Trays> trays(host::App& app) {
  // Made once on the main thread (build); later lookups only read.
  if (auto existing = app.state<Trays>()) return existing;
  auto made = std::make_shared<Trays>();
  app.manage(made);
  return made;
}

}  // namespace

void add(host::App& app, std::shared_ptr<TrayIcon> icon) {
  auto all = trays(app);
  std::lock_guard lock(all->mutex);
  // The id is copied first because the next statement moves the pointer away.
  std::string id = icon->id();
  all->icons[id] = std::move(icon);
}

// Asks for the state directly instead of through trays(), so a lookup before any add() returns
// null and creates nothing.
std::shared_ptr<TrayIcon> by_id(host::App& app, std::string_view id) {
  auto all = app.state<Trays>();
  if (!all) return nullptr;
  std::lock_guard lock(all->mutex);
  auto it = all->icons.find(id);
  return it == all->icons.end() ? nullptr : it->second;
}

}  // namespace sayo::tray
