// The file-integrity source: the thread "audit-fim", which watches the
// configured paths, keeps a baseline of their files in its own tables
// (`fim_files`, content blobs, the "fim.baselined" mark) and sends a file
// event for every difference it finds.
#pragma once

#include "config/fim_config.hpp"
#include "core/running_flag.hpp"
#include "core/thread.hpp"
#include "security/pipeline_message.hpp"
#include "storage/event_store.hpp"

namespace tw {

// Starts the thread "audit-fim" with its own settings copy and its own
// read-write connection; `redact_secrets` builds the redactor for the
// file texts it stores. Runs until the flag is cleared. Throws when the
// thread cannot be started.
NamedThread spawn_file_integrity_monitor(EventSender events, FimConfig settings, EventStore store,
                                         RunningFlag running, bool redact_secrets);

}  // namespace tw
