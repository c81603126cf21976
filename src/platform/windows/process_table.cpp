#include "platform/process_table.hpp"

namespace tw::platform {

namespace {

// Not read yet on this system: the table is empty.
class EmptyProcessTable final : public ProcessTable {
public:
    std::vector<ProcessStat> list() const override { return {}; }
    ProcessDetails details(std::uint32_t) const override { return {}; }
    std::optional<std::uint32_t> session_id(std::uint32_t) const override { return std::nullopt; }
};

}  // namespace

std::shared_ptr<const ProcessTable> system_process_table() {
    static const auto table = std::make_shared<const EmptyProcessTable>();
    return table;
}

}  // namespace tw::platform
