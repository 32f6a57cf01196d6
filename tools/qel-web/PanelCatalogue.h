#pragma once

#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace qel {

class Projector;

// The commands the panel may send: those the configured model defines and
// the daemon's own (lens, memory, flags, restart), each with the
// catalogue's argument type and how many arguments it takes. "QUIT" (the
// panel could not start the daemon again) and "RAW" (bytes past the
// model's command set) are left out, "STATUS" has a request of its own.
class PanelCatalogue {
public:
    class Rejected : public std::runtime_error {
    public:
        using std::runtime_error::runtime_error;
    };

    struct Range {
        double lowest = 0;
        double highest = 0;
    };

    struct Entry {
        std::string type;  // "integer", "decimal" or empty for none
        int minArguments = 0;
        int maxArguments = 0;
        bool daemon = false;  // carried out by the daemon itself
        // Each argument's range, where the model or the daemon has one: the
        // model would clamp a value outside it without a word.
        std::vector<Range> ranges;
        std::string label;  // what its button says
    };

    // Without a model (none configured, or the definition file unreadable)
    // only the daemon's own commands.
    explicit PanelCatalogue(const std::shared_ptr<const Projector>& model);

    const std::map<std::string, Entry>& entries() const { return entries_; }

    // The command line for the control channel. Raises Rejected, with the
    // reason, for a name the panel does not offer, a wrong number of
    // arguments, an argument that is no whole number (integer) or finite
    // number (decimal) written out in full, or one outside its range.
    std::string line(const std::string& name, const std::vector<std::string>& arguments) const;

    // [{"name":..,"label":..,"type":..,"min":..,"max":..,"daemon":..,
    // "ranges":[[lowest,highest],..]}, ...] in name order.
    std::string toJson() const;

    // The commands offered that have a button of their own on the panel's
    // first row, in their order: [{"name":"ON","label":"Power on"}, ...].
    std::string buttonsJson() const;

    // The axes the model can step, with the commands the panel's lens
    // controls send and whether it can calibrate them (a calibration starts
    // at the end stop, so it needs a reset):
    // {"zoom":{"abs":"ZOOM","plus":"AZ+","minus":"AZ-","start":..,"end":..,
    // "cancel":..,"calibrate":true}}. An axis the model cannot step is left out.
    std::string axesJson() const;

private:
    std::map<std::string, Entry> entries_;
    std::string axes_;
};

}  // namespace qel
