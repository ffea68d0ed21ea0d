// The GlobalShortcuts portal facility. Registration is one portal session per chord: a session
// made with the stable session token, the chord's shortcut passed to CreateSession (Plasma
// registers only these) and, on other desktops, bound with BindShortcuts (which may show the
// desktop's dialog). The desktop answers which keys it bound; that text is the trigger.
//
// The shortcut's id names the chord, so a chord changed in Sayo is a new shortcut with its own
// preferred trigger; a desktop that remembers a shortcut (Plasma keeps them in
// kglobalshortcutsrc) gives back the keys it stored, which may be the user's own choice.
//
// A portal that leaves the bus takes its sessions along: the chord is bound again at once (the
// bus may start the portal for that call) and, failing that, when a portal takes the name again.
// note() says what happened meanwhile, for the Hotkey tab.
#include <cctype>
#include <chrono>
#include <ctime>
#include <mutex>
#include <utility>

#include "display/portal.hpp"
#include "display/portal_tokens.hpp"
#include "hotkey/hotkey.hpp"
#include "log/log.hpp"
#include "runtime/task.hpp"

namespace sayo::hotkey {
namespace {

constexpr const char* kShortcuts = "org.freedesktop.portal.GlobalShortcuts";
constexpr const char* kDescription = "Start or end a Sayo dictation";

using display::GVariantPtr;

std::string chord_text(const Chord& chord) {
  std::string text;
  for (auto [bit, name] : {std::pair{kCtrl, "Ctrl"}, {kShift, "Shift"}, {kAlt, "Alt"}, {kSuper, "Super"}}) {
    if (chord.modifiers & bit) text += std::string(name) + "+";
  }
  return text + chord.key;
}

// "sayo-record-ctrl-shift-semicolon": one shortcut per chord.
std::string shortcut_id(const Chord& chord) {
  std::string id = "sayo-record-";
  for (char c : chord_text(chord)) {
    id += c == '+' ? '-' : static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  }
  return id;
}

GVariant* shortcut_list(const std::string& id, const std::string& trigger) {
  GVariantBuilder props;
  g_variant_builder_init(&props, G_VARIANT_TYPE_VARDICT);
  g_variant_builder_add(&props, "{sv}", "description", g_variant_new_string(kDescription));
  g_variant_builder_add(&props, "{sv}", "preferred_trigger", g_variant_new_string(trigger.c_str()));
  GVariantBuilder list;
  g_variant_builder_init(&list, G_VARIANT_TYPE("a(sa{sv})"));
  g_variant_builder_add(&list, "(s@a{sv})", id.c_str(), g_variant_builder_end(&props));
  return g_variant_builder_end(&list);
}

// The trigger_description of `id` in an a(sa{sv}) list; none when `id` is not in it.
std::optional<std::string> described_trigger(GVariant* list, const std::string& id) {
  if (!list || !g_variant_is_of_type(list, G_VARIANT_TYPE("a(sa{sv})"))) return std::nullopt;
  GVariantIter iter;
  g_variant_iter_init(&iter, list);
  const char* name = nullptr;
  GVariant* props = nullptr;
  while (g_variant_iter_next(&iter, "(&s@a{sv})", &name, &props)) {
    GVariantPtr owned(props);
    if (id != name) continue;
    const char* trigger = nullptr;
    return g_variant_lookup(props, "trigger_description", "&s", &trigger) ? std::string(trigger) : std::string();
  }
  return std::nullopt;
}

GVariantPtr result_value(GVariant* results, const char* key, const GVariantType* type) {
  return GVariantPtr(g_variant_lookup_value(results, key, type));
}

// "14:02:31", local time.
std::string clock_text(std::chrono::system_clock::time_point at) {
  const std::time_t t = std::chrono::system_clock::to_time_t(at);
  std::tm local{};
  localtime_r(&t, &local);
  char text[16];
  std::strftime(text, sizeof text, "%H:%M:%S", &local);
  return text;
}

void deliver(const ShortcutHandler& handler, state::HotkeyEdge edge) noexcept {
  try {
    if (handler) handler(edge);
  } catch (...) {
  }
}

class PortalShortcuts final : public ShortcutFacility, public std::enable_shared_from_this<PortalShortcuts> {
 public:
  explicit PortalShortcuts(PortalShortcutsOptions options) : options_(std::move(options)) {}

  ~PortalShortcuts() override {
    if (!session_.empty()) options_.portal->close_session(session_);
  }

  // The portal's signals for this facility's session, for as long as the facility lives.
  void listen() {
    std::weak_ptr<PortalShortcuts> weak = weak_from_this();
    auto on = [&](const char* member, void (PortalShortcuts::*method)(GVariant*)) {
      return options_.portal->subscribe(kShortcuts, member, [weak, method](std::string_view, GVariant* params) {
        if (auto self = weak.lock()) (self.get()->*method)(params);
      });
    };
    activated_ = on("Activated", &PortalShortcuts::on_activated);
    deactivated_ = on("Deactivated", &PortalShortcuts::on_deactivated);
    changed_ = on("ShortcutsChanged", &PortalShortcuts::on_changed);
    closed_ = options_.portal->subscribe(display::kSessionInterface, "Closed",
                                         [weak](std::string_view path, GVariant*) {
                                           if (auto self = weak.lock()) self->on_closed(path);
                                         });
    owner_ = options_.portal->watch_owner([weak](bool present) {
      if (auto self = weak.lock()) self->on_portal(present);
    });
  }

  std::expected<void, std::string> register_shortcut(const Chord& chord, ShortcutHandler handler) override {
    std::lock_guard serial(register_mutex_);
    auto bound = bind(chord, handler);
    std::lock_guard lock(mutex_);
    wanted_.reset();
    if (bound) wanted_ = Wanted{chord, std::move(handler)};
    note_.clear();
    stopped_at_.reset();
    return bound;
  }

  std::expected<void, std::string> unregister_shortcut(const Chord& chord) override {
    std::lock_guard serial(register_mutex_);
    {
      std::lock_guard lock(mutex_);
      if (!wanted_ || shortcut_id(wanted_->chord) != shortcut_id(chord)) {
        return std::unexpected(chord_text(chord) + " is not registered");
      }
      wanted_.reset();
      note_.clear();
      stopped_at_.reset();
    }
    close_current();
    return {};
  }

  std::optional<std::string> trigger() const override {
    std::lock_guard lock(mutex_);
    if (session_.empty()) return std::nullopt;
    return trigger_;
  }

  std::optional<std::string> note() const override {
    std::lock_guard lock(mutex_);
    if (note_.empty()) return std::nullopt;
    return note_;
  }

 private:
  struct Wanted {
    Chord chord;
    ShortcutHandler handler;
  };

  // One session with the chord's shortcut in place of the current one. Under register_mutex_.
  std::expected<void, std::string> bind(const Chord& chord, ShortcutHandler handler) {
    const std::string id = shortcut_id(chord);
    close_current();
    const auto style = options_.plasma ? TriggerStyle::keysym_after_shift : TriggerStyle::standard;
    auto preferred = portal_trigger(chord, options_.keymap, style);
    if (!preferred) return std::unexpected(preferred.error());

    const std::string token = options_.tokens ? options_.tokens->get_or_create(display::kShortcutsSessionToken)
                                              : display::Portal::new_token();
    GVariantBuilder options;
    g_variant_builder_init(&options, G_VARIANT_TYPE_VARDICT);
    g_variant_builder_add(&options, "{sv}", "session_handle_token", g_variant_new_string(token.c_str()));
    if (options_.plasma) g_variant_builder_add(&options, "{sv}", "shortcuts", shortcut_list(id, *preferred));
    auto created = options_.portal->request(kShortcuts, "CreateSession", nullptr, g_variant_builder_end(&options),
                                            options_.session_limit);
    if (!created) return std::unexpected(created.error());
    if (!created->granted()) {
      return std::unexpected("the desktop refused a shortcut session (" + std::string(display::response_text(created->code)) + ")");
    }
    GVariantPtr handle = result_value(created->results.get(), "session_handle", nullptr);
    if (!handle || !(g_variant_is_of_type(handle.get(), G_VARIANT_TYPE_STRING) ||
                     g_variant_is_of_type(handle.get(), G_VARIANT_TYPE_OBJECT_PATH))) {
      return std::unexpected(std::string("the desktop made a shortcut session without a handle"));
    }
    const std::string session = g_variant_get_string(handle.get(), nullptr);

    GVariantPtr bound;
    if (options_.plasma) {
      bound = result_value(created->results.get(), "shortcuts", G_VARIANT_TYPE("a(sa{sv})"));
    } else {
      auto answer = options_.portal->request(
          kShortcuts, "BindShortcuts",
          g_variant_new("(o@a(sa{sv})s)", session.c_str(), shortcut_list(id, *preferred), ""), nullptr,
          options_.bind_limit);
      if (!answer || !answer->granted()) {
        options_.portal->close_session(session);
        if (!answer) return std::unexpected(answer.error());
        return std::unexpected("the desktop did not bind " + chord_text(chord) + " (" +
                               std::string(display::response_text(answer->code)) + ")");
      }
      bound = result_value(answer->results.get(), "shortcuts", G_VARIANT_TYPE("a(sa{sv})"));
    }
    auto trigger = described_trigger(bound.get(), id);
    if (!trigger || trigger->empty()) {
      options_.portal->close_session(session);
      return std::unexpected("the desktop bound no keys to " + chord_text(chord) +
                             " (they may belong to another shortcut)");
    }
    {
      std::lock_guard lock(mutex_);
      session_ = session;
      id_ = id;
      handler_ = std::move(handler);
      trigger_ = *trigger;
      pressed_ = false;
    }
    log::info(kLogTarget, "hotkey trigger from the desktop", {{"trigger", *trigger}});
    return {};
  }

  // The portal left the bus (its sessions went with it) or a portal took the name. On the portal
  // thread: the binding itself runs on a thread of its own.
  void on_portal(bool present) {
    ShortcutHandler release;
    {
      std::lock_guard lock(mutex_);
      portal_present_ = present;
      if (!wanted_) return;
      if (present && !session_.empty()) return;
      if (!present) {
        if (session_.empty() && stopped_at_) return;  // heard already
        session_.clear();
        trigger_.clear();
        if (std::exchange(pressed_, false)) release = handler_;
        if (!stopped_at_) stopped_at_ = std::chrono::system_clock::now();
        note_ = waiting_note();
      }
    }
    if (!present) {
      log::warn(kLogTarget, "the desktop's shortcuts portal left the bus; the hotkey is bound again when it answers");
    }
    deliver(release, state::HotkeyEdge::released);
    std::weak_ptr<PortalShortcuts> weak = weak_from_this();
    auto started = rt::spawn_thread("sayo-hotkey-bind", [weak] {
      if (auto self = weak.lock()) self->bind_again();
    });
    if (!started) log::warn(kLogTarget, "hotkey not bound again", {{"err", started.error()}});
  }

  // Binds the wanted chord again where nothing binds it. Waits for the portal.
  void bind_again() {
    std::lock_guard serial(register_mutex_);
    std::optional<Wanted> wanted;
    {
      std::lock_guard lock(mutex_);
      if (!wanted_ || !session_.empty()) return;
      wanted = wanted_;
    }
    auto bound = bind(wanted->chord, wanted->handler);
    std::lock_guard lock(mutex_);
    const std::string stopped = stopped_at_ ? clock_text(*stopped_at_) : clock_text(std::chrono::system_clock::now());
    if (bound) {
      note_ = "The desktop's shortcuts portal stopped at " + stopped + "; Sayo bound the hotkey again at " +
              clock_text(std::chrono::system_clock::now()) + ".";
      stopped_at_.reset();
      log::info(kLogTarget, "hotkey bound again after the portal came back");
    } else if (!portal_present_) {
      note_ = waiting_note();
    } else {
      note_ = "The desktop's shortcuts portal stopped at " + stopped + "; binding the hotkey again failed: " +
              bound.error();
      log::warn(kLogTarget, "hotkey not bound again", {{"err", bound.error()}});
    }
  }

  std::string waiting_note() const {
    return "The desktop's shortcuts portal stopped at " + clock_text(stopped_at_.value_or(std::chrono::system_clock::now())) +
           "; Sayo binds the hotkey again when it is back.";
  }

  void close_current() {
    std::string session;
    {
      std::lock_guard lock(mutex_);
      session = std::exchange(session_, {});
      id_.clear();
      handler_ = nullptr;
      trigger_.clear();
      pressed_ = false;
    }
    if (!session.empty()) options_.portal->close_session(session);
  }

  // The handler for an edge of this session's shortcut, or none.
  ShortcutHandler take_edge(GVariant* params, bool press) {
    if (!g_variant_is_of_type(params, G_VARIANT_TYPE("(osta{sv})"))) return nullptr;
    const char* session = nullptr;
    const char* id = nullptr;
    g_variant_get(params, "(&o&st@a{sv})", &session, &id, nullptr, nullptr);
    std::lock_guard lock(mutex_);
    if (session_.empty() || session_ != session || id_ != id) return nullptr;
    // One edge each way per physical press.
    if (pressed_ == press) return nullptr;
    pressed_ = press;
    return handler_;
  }

  void on_activated(GVariant* params) { deliver(take_edge(params, true), state::HotkeyEdge::pressed); }
  void on_deactivated(GVariant* params) { deliver(take_edge(params, false), state::HotkeyEdge::released); }

  void on_changed(GVariant* params) {
    if (!g_variant_is_of_type(params, G_VARIANT_TYPE("(oa(sa{sv}))"))) return;
    const char* session = nullptr;
    GVariant* list = nullptr;
    g_variant_get(params, "(&o@a(sa{sv}))", &session, &list);
    GVariantPtr owned(list);
    std::optional<std::string> trigger;
    {
      std::lock_guard lock(mutex_);
      if (session_.empty() || session_ != session) return;
      trigger = described_trigger(list, id_);
      if (!trigger || *trigger == trigger_) return;
      trigger_ = *trigger;
    }
    log::info(kLogTarget, "hotkey trigger changed by the desktop", {{"trigger", *trigger}});
  }

  void on_closed(std::string_view path) {
    ShortcutHandler handler;
    {
      std::lock_guard lock(mutex_);
      if (session_.empty() || session_ != path) return;
      session_.clear();
      trigger_.clear();
      if (std::exchange(pressed_, false)) handler = handler_;
      handler_ = nullptr;
    }
    log::warn(kLogTarget, "the desktop closed the hotkey's shortcut session; the hotkey is unbound until it is set again");
    deliver(handler, state::HotkeyEdge::released);
  }

  PortalShortcutsOptions options_;
  std::mutex register_mutex_;  // one registration at a time
  mutable std::mutex mutex_;   // what the portal thread's signals read
  std::string session_;        // never logged
  std::string id_;
  ShortcutHandler handler_;
  std::string trigger_;
  bool pressed_ = false;
  std::optional<Wanted> wanted_;  // the chord registered, bound again after a portal restart
  std::string note_;
  std::optional<std::chrono::system_clock::time_point> stopped_at_;
  bool portal_present_ = true;
  display::Portal::Subscription activated_, deactivated_, changed_, closed_, owner_;
};

}  // namespace

std::shared_ptr<ShortcutFacility> open_portal_shortcuts(PortalShortcutsOptions options) {
  auto facility = std::make_shared<PortalShortcuts>(std::move(options));
  facility->listen();
  return facility;
}

}  // namespace sayo::hotkey
