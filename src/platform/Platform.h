#pragma once
// The platform services one bridge works with. The program builds the Linux
// set (platform/linux/LinuxPlatform.h); tests build theirs with fakes.
#include "platform/Bundle.h"
#include "platform/Clock.h"
#include "platform/Crypto.h"
#include "platform/Defaults.h"
#include "platform/Files.h"
#include "platform/Fonts.h"
#include "platform/Host.h"
#include "platform/Http.h"
#include "platform/MainQueue.h"
#include "platform/ProgressView.h"
#include "platform/Workspace.h"

namespace fw::platform {

struct Platform {
    MainQueue* queue = nullptr;
    Clock* clock = nullptr;
    Files* files = nullptr;
    Bundle* bundle = nullptr;
    Defaults* defaults = nullptr;
    Workspace* workspace = nullptr;
    Crypto* crypto = nullptr;
    Fonts* fonts = nullptr;
    Http* http = nullptr;
    // Where a person watches long transfers (the command line); null: nowhere.
    ProgressView* progress = nullptr;
    // Final Cut's extension host; null when running outside Final Cut.
    HostRuntime* host = nullptr;
};

}  // namespace fw::platform
