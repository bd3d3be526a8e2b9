#pragma once
// The object run time of the simulated Final Cut: classes with a name, a
// superclass and their own methods, and the host objects built on them. The
// generic `Object` and `SimContainer` are public so that odd host objects
// (another class, a method with a parameter, a long container chain) can be
// put together where they are needed.
#include <algorithm>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/Host.h"

namespace fw::sim {

struct Method {
    std::string selector;
    int parameters = 0;
};

struct ClassInfo {
    std::string name;
    std::shared_ptr<const ClassInfo> superclass;
    std::vector<Method> methods;  // implemented by this class itself

    const Method* find(std::string_view selector) const {
        for (const ClassInfo* c = this; c; c = c->superclass.get())
            for (const auto& m : c->methods)
                if (m.selector == selector) return &m;
        return nullptr;
    }
};

// The root class every simulated host class derives from.
std::shared_ptr<const ClassInfo> rootClass();
std::shared_ptr<const ClassInfo> makeClass(std::string name, std::vector<Method> methods,
                                           std::shared_ptr<const ClassInfo> superclass = rootClass());

// The reflective surface of a simulated object, from its class.
template <class Base>
class Reflective : public Base {
public:
    explicit Reflective(std::shared_ptr<const ClassInfo> cls) : cls_(std::move(cls)) {}

    std::string className() const override { return cls_->name; }
    std::vector<std::string> ownMethods() const override {
        std::vector<std::string> out;
        for (const auto& m : cls_->methods) out.push_back(m.selector);
        std::sort(out.begin(), out.end());
        return out;
    }
    std::optional<int> methodParameters(std::string_view selector) const override {
        if (const Method* m = cls_->find(selector)) return m->parameters;
        return std::nullopt;
    }
    bool perform(std::string_view selector) override {
        const Method* m = cls_->find(selector);
        if (!m || m->parameters != 0) return false;
        invoke(selector);
        return true;
    }

protected:
    // Runs a parameterless method of the class (only called for ones it has).
    virtual void invoke(std::string_view selector) {}

private:
    std::shared_ptr<const ClassInfo> cls_;
};

// Any host object: a class, values by key and the actions of its
// parameterless methods.
class Object final : public Reflective<platform::HostObject> {
public:
    using Values = std::map<std::string, platform::HostValue, std::less<>>;
    using Actions = std::map<std::string, std::function<void()>, std::less<>>;
    Object(std::shared_ptr<const ClassInfo> cls, Values values = {}, Actions actions = {})
        : Reflective(std::move(cls)), values_(std::move(values)), actions_(std::move(actions)) {}

    std::optional<platform::HostValue> valueForKey(std::string_view key) const override {
        auto it = values_.find(key);
        if (it == values_.end()) return std::nullopt;
        return it->second;
    }

protected:
    void invoke(std::string_view selector) override {
        if (auto it = actions_.find(selector); it != actions_.end() && it->second) it->second();
    }

private:
    Values values_;
    Actions actions_;
};

// A library, event or project. Keys "name", "url" and "UID" are always
// defined (nil when not given).
class SimContainer final : public Reflective<platform::Container> {
public:
    SimContainer(int type, platform::HostValue name, platform::HostValue url, platform::HostValue uid,
                 std::shared_ptr<platform::Container> parent = nullptr);

    int objectType() const override { return type_; }
    std::shared_ptr<platform::Container> container() const override { return parent_; }
    std::optional<platform::HostValue> valueForKey(std::string_view key) const override;

private:
    int type_;
    platform::HostValue name_, url_, uid_;
    std::shared_ptr<platform::Container> parent_;
};

// A sequence: the timeline of one project. Immutable.
class SimSequence final : public Reflective<platform::Sequence> {
public:
    struct Fields {
        std::string name;
        platform::MediaTime start = platform::MediaTime::zero();
        platform::MediaTime duration = platform::MediaTime::zero();
        platform::MediaTime frameDuration;  // invalid when unknown
        int timecodeFormat = 0;
        std::shared_ptr<platform::Container> container;
    };
    explicit SimSequence(Fields f);

    std::string name() const override { return f_.name; }
    platform::MediaTime startTime() const override { return f_.start; }
    platform::MediaTime duration() const override { return f_.duration; }
    platform::MediaTime frameDuration() const override { return f_.frameDuration; }
    int timecodeFormat() const override { return f_.timecodeFormat; }
    std::shared_ptr<platform::Container> container() const override { return f_.container; }
    std::optional<platform::HostValue> valueForKey(std::string_view key) const override;

private:
    Fields f_;
};

}  // namespace fw::sim
