#pragma once
// Final Cut's workflow-extension host as the panel sees it: the host object the
// extension runtime hands out, its timeline, the open sequence and the
// library/event/project containers; the host's notification entry; and the
// record of applications becoming active.
//
// Every host object also offers a small reflective surface (its class name,
// the methods its own class implements, invoking a parameterless method by
// name, key-value lookup), because some callers look things up by name.
//
// Host objects are touched on the main thread only. Observers and the
// notification entry are called on a thread of the host's choosing.
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/MediaTime.h"

namespace fw::platform {

class HostObject;

// A value the host gives: for a key-value lookup, or as an argument of a
// host notification. Nil stands for an absent object.
struct HostValue {
    enum class Kind { Nil, Text, Number, Data, Url, Dictionary, Object };
    using Dictionary = std::map<std::string, HostValue, std::less<>>;

    Kind kind = Kind::Nil;
    std::string text;  // Text; Url: its absolute text; Data: the bytes
    double number = 0;
    std::shared_ptr<const Dictionary> entries;  // Dictionary
    std::shared_ptr<HostObject> object;         // Object

    static HostValue nil() { return {}; }
    static HostValue ofText(std::string s) { return with(Kind::Text, std::move(s)); }
    static HostValue ofNumber(double n) {
        HostValue v;
        v.kind = Kind::Number;
        v.number = n;
        return v;
    }
    static HostValue ofData(std::string bytes) { return with(Kind::Data, std::move(bytes)); }
    static HostValue ofUrl(std::string absolute) { return with(Kind::Url, std::move(absolute)); }
    static HostValue ofDictionary(Dictionary d) {
        HostValue v;
        v.kind = Kind::Dictionary;
        v.entries = std::make_shared<const Dictionary>(std::move(d));
        return v;
    }
    static HostValue ofObject(std::shared_ptr<HostObject> o) {
        HostValue v;
        if (o) {
            v.kind = Kind::Object;
            v.object = std::move(o);
        }
        return v;
    }

    bool isNil() const { return kind == Kind::Nil; }
    // The entry `key` of a dictionary; null for a missing key or another kind.
    const HostValue* find(std::string_view key) const;
    // The value's own description (no "Optional(...)" wrapping): text as it
    // stands, numbers in decimal, data as its length and first bytes in hex,
    // dictionaries as { key = value; ... } with keys sorted, objects as <Class>.
    std::string description() const;

private:
    static HostValue with(Kind k, std::string s) {
        HostValue v;
        v.kind = k;
        v.text = std::move(s);
        return v;
    }
};

class Host;

class HostObject {
public:
    virtual ~HostObject() = default;

    // The name of the object's class, as the run time describes its type.
    virtual std::string className() const = 0;
    // The selectors (e.g. "movePlayheadTo:") of the instance methods the
    // object's own class implements, without inherited ones, sorted ascending.
    virtual std::vector<std::string> ownMethods() const = 0;
    // The number of parameters of the instance method `selector`, inherited
    // methods included; nothing when the object has no such method.
    virtual std::optional<int> methodParameters(std::string_view selector) const = 0;
    // Invokes the parameterless method `selector`, ignoring what it returns;
    // false (and nothing happens) when there is no such parameterless method.
    virtual bool perform(std::string_view selector) = 0;
    // Key-value lookup; nothing when the key is undefined for this object.
    virtual std::optional<HostValue> valueForKey(std::string_view key) const = 0;

    bool respondsTo(std::string_view selector) const { return methodParameters(selector).has_value(); }

    // The object as an `FCPXHost`, or null when it does not conform.
    virtual Host* asHost() { return nullptr; }
};

// The container of a sequence (a library, an event, a project) or of another
// container. Key-value "name", "url" (libraries) and "UID".
class Container : public HostObject {
public:
    enum Type : int { kLibrary = 1, kEvent = 2, kProject = 3 };
    virtual int objectType() const = 0;
    virtual std::shared_ptr<Container> container() const = 0;
};

class Sequence : public HostObject {
public:
    virtual std::string name() const = 0;
    virtual MediaTime startTime() const = 0;
    virtual MediaTime duration() const = 0;
    virtual MediaTime frameDuration() const = 0;
    // 1 means drop-frame timecode.
    virtual int timecodeFormat() const = 0;
    virtual std::shared_ptr<Container> container() const = 0;
};

// Told about timeline changes, on a thread of the host's choosing.
class TimelineObserver {
public:
    virtual ~TimelineObserver() = default;
    virtual void activeSequenceChanged() {}
    virtual void playheadTimeChanged() {}
    virtual void sequenceTimeRangeChanged() {}
};

class Timeline : public HostObject {
public:
    virtual std::shared_ptr<Sequence> activeSequence() const = 0;
    virtual MediaTime playheadTime() const = 0;
    virtual TimeRange sequenceTimeRange() const = 0;
    // Moves the playhead towards `time`; answers where it actually went.
    virtual MediaTime movePlayheadTo(const MediaTime& time) = 0;
    // The timeline keeps observers weakly: the caller owns them.
    virtual void addTimelineObserver(const std::shared_ptr<TimelineObserver>& observer) = 0;
    virtual void removeTimelineObserver(const std::shared_ptr<TimelineObserver>& observer) = 0;
};

// A host object that conforms to `FCPXHost`.
class Host : public HostObject {
public:
    virtual std::string name() const = 0;
    virtual std::string versionString() const = 0;
    virtual std::string bundleIdentifier() const = 0;
    virtual std::shared_ptr<Timeline> timeline() const = 0;
    Host* asHost() override { return this; }
};

// The implementation behind the host class's notification entry
// (observeHostNotification:object:userInfo:): the receiving host object and
// the notification's name, object and user information.
using NotificationEntry =
    std::function<void(HostObject& receiver, const HostValue& name, const HostValue& object, const HostValue& userInfo)>;

// The host's extension runtime and framework as loaded into this process.
// Outside Final Cut there is none (`Platform::host` is null).
class HostRuntime {
public:
    virtual ~HostRuntime() = default;

    // The object the runtime hands out as the host right now, if any. It need
    // not conform to `FCPXHost`; callers check with `asHost()` each time.
    virtual std::shared_ptr<HostObject> hostObject() = 0;

    // Whether the framework's class named "FCPXHost" is loaded.
    virtual bool hostClassLoaded() const = 0;
    // The current implementation of that class's notification entry; nothing
    // when the class has no such method.
    virtual std::optional<NotificationEntry> notificationEntry() const = 0;
    // Replaces the implementation; every later notification goes through it.
    virtual void setNotificationEntry(NotificationEntry entry) = 0;

    // Calls `onActive` with the bundle identifier of each application that
    // becomes the active one, on a thread of the host's choosing. Stays
    // registered for the life of the runtime.
    virtual void observeActivations(std::function<void(const std::string& bundleIdentifier)> onActive) = 0;
};

}  // namespace fw::platform
