/*
 * Renders the machine's state as plain text on the caller's stream, each function reading one part
 * of the kernel or the verifier and keeping nothing between calls. UTF-16 text passes through
 * Narrow and status codes through Hex before they are written. The device tree is walked
 * recursively, the other lists in the order they are handed over. Only PrintVerifier gives a
 * result, which tells whether its list was empty.
 */
#include "Report.h"

#include <cstdio>
#include <functional>

#include "platform/kernel/PnpManager.h"

namespace quelsim {

std::string Narrow(const std::u16string& text)
{
    std::string out;
    // Works on UTF-16 code units, so a character stored as a surrogate pair gives two question
    // marks.
    for (char16_t c : text)
        out.push_back(c < 0x80 ? static_cast<char>(c) : '?');
    return out;
}

namespace {

std::string Hex(uint32_t value)
{
    char text[16];
    std::snprintf(text, sizeof(text), "0x%08X", value);
    return text;
}

}  // namespace

void PrintDeviceTree(platform::Machine& machine, std::ostream& out)
{
    out << "Devices:\n";
    platform::PnpManager& pnp = machine.GetKernel().Pnp();
    // A std::function rather than auto, because the lambda calls itself by name through the
    // reference capture.
    std::function<void(platform::DeviceNode*, int)> print = [&](platform::DeviceNode* node, int depth) {
        out << std::string(2 + 2 * depth, ' ') << Narrow(node->InstancePath()) << "  ["
            << platform::DeviceNodeStateName(node->state);
        if (!node->service.empty())
            out << ", driver " << node->service;
        if (node->problem)
            out << ", problem " << Hex(static_cast<uint32_t>(node->problem));
        out << "]";
        if (!node->description.empty())
            out << "  \"" << Narrow(node->description) << "\"";
        out << "\n";
        // A deleted child is left out together with everything below it.
        for (platform::DeviceNode* child : node->children)
            if (child->state != platform::DeviceNodeState::Deleted)
                print(child, depth + 1);
    };
    // Walks begin at nodes with no parent or whose parent has no pdo; the rest are reached through
    // their parent's children.
    for (platform::DeviceNode* node : pnp.Nodes())
        if (!node->parent || !node->parent->pdo)
            print(node, 0);
}

void PrintInterfaces(platform::Machine& machine, std::ostream& out)
{
    out << "Device interfaces:\n";
    for (const platform::DeviceInterface& i : machine.GetKernel().Pnp().Interfaces().List())
        out << "  " << Narrow(i.symbolicLink) << (i.enabled ? "  (enabled)" : "  (disabled)") << "\n";
}

void PrintEventLog(platform::Machine& machine, std::ostream& out)
{
    out << "Event log:\n";
    for (const platform::EventLogEntry& e : machine.GetKernel().GetEventLog().Entries()) {
        out << "  " << Narrow(e.source) << " " << Hex(static_cast<uint32_t>(e.errorCode));
        for (const std::u16string& s : e.strings)
            out << " \"" << Narrow(s) << "\"";
        out << "\n";
    }
}

bool PrintVerifier(platform::Machine& machine, std::ostream& out)
{
    auto violations = machine.GetVerifier().Violations();
    out << "Verifier: " << (violations.empty() ? "clean" : std::to_string(violations.size()) + " finding(s)") << "\n";
    for (const platform::Violation& v : violations)
        out << "  " << platform::CheckName(v.check) << ": " << v.what << " at " << v.where << "\n";
    return violations.empty();
}

}  // namespace quelsim
