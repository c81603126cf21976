// Readers of what operating-system tools and files print: the service
// list JSON (powershell), the service state (sc.exe queryex), a service's
// start type (reg.exe query), the UTF-16 output of wevtutil, the
// os-release file, the registry's build number and the /proc files of
// the metric collectors. Any output gives a result or nothing; none fails
// or loops.
//
// Input: a letter choosing the reader, then the output.
//   j service list   s sc.exe state   r reg.exe start type
//   u UTF-16 output  o os-release     w Windows build number
//   c /proc/stat     m /proc/meminfo  f /proc/self/mounts
//   p /proc/PID/stat i /proc/PID/io
//   t a failed tool's standard output, a NUL byte, its standard error
#include <string>

#include "audit/eventlog/wevtutil.hpp"
#include "fuzz_support.hpp"
#include "platform/posix/procfs.hpp"
#include "platform/os_description.hpp"
#include "platform/service/service_control.hpp"
#include "platform/service_list.hpp"
#include "platform/tools/registry_tool.hpp"
#include "platform/tools/windows_tools.hpp"
#include "util/text.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace tw;
    std::string_view text = fuzz::as_text(data, size);
    if (text.empty()) return 0;
    const char reader = text.front();
    text.remove_prefix(1);
    switch (reader) {
        case 'j':
            for (const auto& service : platform::parse_service_list_output(text))
                fuzz::require(is_valid_utf8(service.name), "a service name is not valid UTF-8", service.name);
            break;
        case 's':
            (void)platform::parse_service_state(text);
            break;
        case 'r':
            (void)platform::parse_service_start_type(text);
            break;
        case 'u':
            fuzz::require(is_valid_utf8(decode_utf16_output(text)), "decoded UTF-16 is not valid UTF-8");
            break;
        case 'o':
            for (const auto& [key, value] : platform::parse_os_release(text))
                fuzz::require(!key.empty(), "an os-release assignment without a name", value);
            break;
        case 'w':
            (void)platform::windows_os_description(text, std::nullopt);
            (void)platform::windows_os_description(text, 10);
            break;
        case 'c':
            (void)platform::parse_proc_stat(text);
            break;
        case 'm':
            (void)platform::parse_meminfo(text);
            break;
        case 'f':
            (void)platform::parse_mounts(text);
            break;
        case 'p':
            if (auto process = platform::parse_process_stat(4242, text)) (void)platform::parse_process_io(text, *process);
            break;
        case 'i': {
            platform::ProcessCounters counters{};
            (void)platform::parse_process_io(text, counters);
            break;
        }
        case 't': {
            const auto parts = fuzz::split_input(text, '\0', 2);
            platform::ToolResult result;
            result.exit_code = 2;
            result.out = std::string(parts[0]);
            if (parts.size() > 1) result.err = std::string(parts[1]);
            const std::string said = platform::tool_failure_text("sc.exe", result);
            fuzz::require(!said.empty() && said.find('\n') == std::string::npos,
                          "a tool's failure text is empty or spans lines", said);
            break;
        }
        default:
            break;
    }
    return 0;
}
