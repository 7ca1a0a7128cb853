// HostWorld.cpp: the simulated host behind the SDK facades.
#include "pluginsdk/HostWorld.h"

#include "facades.h"

#include <algorithm>
#include <array>
#include <stdexcept>
#include <utility>

namespace pluginsdk {

namespace {

// The key table: sorted by name for lookups that allocate nothing, since the
// plugin looks its key up on every tick.
struct KeyName {
    std::string_view name;
    int index;
};

// Every key name, grouped as a person looks for them.
std::vector<std::string_view> buildKeyNames() {
    static const std::array<std::string_view, 10> digits = {"Zero", "One", "Two",   "Three", "Four",
                                                            "Five", "Six", "Seven", "Eight", "Nine"};
    static const std::array<std::string_view, 12> functionKeys = {"F1", "F2", "F3", "F4",  "F5",  "F6",
                                                                  "F7", "F8", "F9", "F10", "F11", "F12"};
    static const std::array<std::string_view, 26> letters = {"A", "B", "C", "D", "E", "F", "G", "H", "I",
                                                             "J", "K", "L", "M", "N", "O", "P", "Q", "R",
                                                             "S", "T", "U", "V", "W", "X", "Y", "Z"};
    static const std::array<std::string_view, 24> others = {
        "Escape",     "Tab",         "Enter",        "SpaceBar",        "BackSpace",        "LeftShift",
        "RightShift", "LeftControl", "RightControl", "LeftAlt",         "RightAlt",         "Up",
        "Down",       "Left",        "Right",        "Insert",          "Delete",           "Home",
        "End",        "PageUp",      "PageDown",     "LeftMouseButton", "RightMouseButton", "MiddleMouseButton"};
    std::vector<std::string_view> names;
    names.reserve(functionKeys.size() + letters.size() + digits.size() + others.size());
    for (auto name : functionKeys) names.push_back(name);
    for (auto name : letters) names.push_back(name);
    for (auto name : digits) names.push_back(name);
    for (auto name : others) names.push_back(name);
    return names;
}

const std::vector<std::string_view>& allKeyNames() {
    static const std::vector<std::string_view> names = buildKeyNames();
    return names;
}

std::vector<KeyName> buildKeyTable() {
    std::vector<KeyName> table;
    int next = 1; // index 0 stays unused, so that no known key has index 0
    for (auto name : allKeyNames()) table.push_back({name, next++});
    std::sort(table.begin(), table.end(), [](const KeyName& a, const KeyName& b) { return a.name < b.name; });
    return table;
}

const std::vector<KeyName>& keyTable() {
    static const std::vector<KeyName> table = buildKeyTable();
    return table;
}

} // namespace

const std::vector<std::string_view>& HostWorld::keyNames() { return allKeyNames(); }

HostWorld::HostWorld(std::filesystem::path dataFolder)
    : dataFolder_(std::move(dataFolder)), keysDown_(keyTable().size() + 1, false) {}

HostWorld::~HostWorld() = default;

std::shared_ptr<GameWrapper> HostWorld::makeGameWrapper(int owner) {
    return std::make_shared<GameWrapper>(this, owner);
}

std::shared_ptr<CVarManagerWrapper> HostWorld::makeCVarManager(int owner) {
    return std::make_shared<CVarManagerWrapper>(this, owner);
}

void HostWorld::discardOwner(int owner) {
    std::erase_if(hooks_, [owner](const Hook& hook) { return hook.owner == owner; });
    for (auto& setting : settings_) {
        std::erase_if(setting.callbacks, [owner](const Setting::Callback& c) { return c.owner == owner; });
    }
}

int HostWorld::keyIndex(std::string_view name) {
    const auto& table = keyTable();
    auto it = std::lower_bound(table.begin(), table.end(), name,
                               [](const KeyName& key, std::string_view n) { return key.name < n; });
    if (it == table.end() || it->name != name) return unknownKey;
    return it->index;
}

void HostWorld::pressKey(std::string_view name) {
    int index = keyIndex(name);
    if (index == unknownKey) throw std::invalid_argument("unknown key name: " + std::string(name));
    keysDown_[static_cast<std::size_t>(index)] = true;
}

void HostWorld::releaseKey(std::string_view name) {
    int index = keyIndex(name);
    if (index == unknownKey) throw std::invalid_argument("unknown key name: " + std::string(name));
    keysDown_[static_cast<std::size_t>(index)] = false;
}

bool HostWorld::isKeyDown(int index) const {
    if (index <= 0 || static_cast<std::size_t>(index) >= keysDown_.size()) return false;
    return keysDown_[static_cast<std::size_t>(index)];
}

const HostWorld::Setting* HostWorld::findSetting(std::string_view name) const {
    for (const auto& setting : settings_) {
        if (setting.name == name) return &setting;
    }
    return nullptr;
}

void HostWorld::setSettingValue(std::string_view name, std::string value) {
    for (std::size_t i = 0; i < settings_.size(); ++i) {
        if (settings_[i].name != name) continue;
        std::string old = std::exchange(settings_[i].value, std::move(value));
        // Copy the callables first: a callback may register further ones.
        auto callbacks = settings_[i].callbacks;
        for (auto& callback : callbacks) callback.call(old, CVarWrapper(this, i, callback.owner));
        return;
    }
    throw std::invalid_argument("no such setting: " + std::string(name));
}

void HostWorld::fireEvent(const std::string& eventName) {
    // By index, up to the hooks there were when the event began: a callable
    // may hook further ones while it runs, which are called from the next
    // fire on. The deque keeps every hook where it is as it grows, so the
    // running callable is never moved or freed under its own feet.
    const std::size_t count = hooks_.size();
    for (std::size_t i = 0; i < count && i < hooks_.size(); ++i) {
        if (hooks_[i].eventName == eventName) hooks_[i].call(eventName);
    }
}

std::size_t HostWorld::hookCount(std::string_view eventName) const {
    return static_cast<std::size_t>(
        std::count_if(hooks_.begin(), hooks_.end(), [&](const Hook& hook) { return hook.eventName == eventName; }));
}

std::size_t HostWorld::registerSetting(SettingArguments arguments) {
    for (std::size_t i = 0; i < settings_.size(); ++i) {
        // The host keeps a setting's value across reloads of its plugin.
        if (settings_[i].name == arguments.name) return i;
    }
    Setting setting;
    setting.value = arguments.defaultValue;
    static_cast<SettingArguments&>(setting) = std::move(arguments);
    settings_.push_back(std::move(setting));
    return settings_.size() - 1;
}

void HostWorld::addChangeCallback(std::size_t index, int owner,
                                  std::function<void(std::string, CVarWrapper)> callback) {
    settings_.at(index).callbacks.push_back({owner, std::move(callback)});
}

void HostWorld::hookEvent(int owner, std::string eventName, std::function<void(std::string)> callback) {
    hooks_.push_back({owner, std::move(eventName), std::move(callback)});
}

void HostWorld::log(std::string line) {
    console_.push_back(std::move(line));
    if (consoleSink_) consoleSink_(console_.back());
}

} // namespace pluginsdk
