/*
 * Builds the class descriptions that the simulated host objects report about themselves, and
 * answers their lookups by key. Each description is made once and shared, and links to its
 * superclass, so a method search climbs from the object's class to the root. The method lists only
 * describe: values come from the C++ overrides and valueForKey().
 */
#include "sim/Objects.h"

namespace fw::sim {

using platform::HostValue;

std::shared_ptr<const ClassInfo> rootClass() {
    // A function-local static is built on first use, so other static objects can ask for the root
    // at any time. Its null superclass ends the search in ClassInfo::find().
    static const auto root = std::make_shared<const ClassInfo>(ClassInfo{
        "FWSimObject",
        nullptr,
        {{"class", 0}, {"description", 0}, {"respondsToSelector:", 1}, {"valueForKey:", 1}},
    });
    return root;
}

// Leaving out the superclass gives the root; passing null makes a class without the root's
// methods.
std::shared_ptr<const ClassInfo> makeClass(std::string name, std::vector<Method> methods,
                                           std::shared_ptr<const ClassInfo> superclass) {
    return std::make_shared<const ClassInfo>(ClassInfo{std::move(name), std::move(superclass), std::move(methods)});
}

namespace {

std::shared_ptr<const ClassInfo> containerClass() {
    static const auto cls = makeClass("FWSimContainer", {{"container", 0}, {"objectType", 0}});
    return cls;
}

std::shared_ptr<const ClassInfo> sequenceClass() {
    static const auto cls = makeClass("FWSimSequence", {{"container", 0},
                                                        {"duration", 0},
                                                        {"frameDuration", 0},
                                                        {"name", 0},
                                                        {"startTime", 0},
                                                        {"timecodeFormat", 0}});
    return cls;
}

}  // namespace

SimContainer::SimContainer(int type, HostValue name, HostValue url, HostValue uid,
                           std::shared_ptr<platform::Container> parent)
    : Reflective(containerClass()), type_(type), name_(std::move(name)), url_(std::move(url)), uid_(std::move(uid)),
      parent_(std::move(parent)) {}

// An undefined key gives nullopt, while a defined key without a value gives a nil HostValue;
// callers can tell the two apart.
std::optional<HostValue> SimContainer::valueForKey(std::string_view key) const {
    if (key == "name") return name_;
    if (key == "url") return url_;
    if (key == "UID") return uid_;
    if (key == "objectType") return HostValue::ofNumber(type_);
    return std::nullopt;
}

SimSequence::SimSequence(Fields f) : Reflective(sequenceClass()), f_(std::move(f)) {}

// Times and the container aren't offered by key, although the class lists methods for them; they
// are read through the typed overrides.
std::optional<HostValue> SimSequence::valueForKey(std::string_view key) const {
    if (key == "name") return HostValue::ofText(f_.name);
    if (key == "timecodeFormat") return HostValue::ofNumber(f_.timecodeFormat);
    return std::nullopt;
}

}  // namespace fw::sim
