// The tolvane Python module: an Equalizer over numpy arrays and the filter
// design. Blocks run through writebuff() with the GIL released; every check
// that can fail is made before, so bad input raises instead of crashing.
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include <cstddef>
#include <cstdint>
#include <limits>
#include <mutex>
#include <string>
#include <vector>

#include "channels.h"
#include "design.h"
#include "tolvane.h"

namespace py = pybind11;
using namespace pybind11::literals;

namespace tolvane::python {

namespace {

[[noreturn]] void bad_value(const std::string &why) { throw py::value_error(why); }

// Turns settings into record values or raises ValueError with the message for the failing status.
// The constructor, change() and the module's design() get their values here, so they refuse the
// same settings.
design::record_params checked_design(const design::settings &s, double rate) {
    design::record_params p{};
    const int status = design::design_status(s, rate, &p);
    if (status != TOLVANE_DESIGN_OK) bad_value(tolvane_design_message(status));
    return p;
}

// Chosen from the dtype while the GIL is held, so run() can cast its untyped pointer without
// touching a Python object.
enum class sample_type { pcm16, float32, float64 };

struct equalizer {
    double rate;
    int channels;
    // What the records were last designed from; change() updates both under one lock. The order is
    // also read from here for each block, as the host functions take it as a separate argument.
    design::settings settings;
    std::vector<tolv3> records;  // one per channel
    std::vector<int16_t> pcm;    // float samples as 16 bits, interleaved
    // Sized when there are more than two channels. With one or two it stays empty, and the pointer
    // passed on has no storage behind it.
    std::vector<int16_t> pair;   // one or two channels gathered from many
    // Held while a block runs (without the GIL) or the records change (with
    // it), so one Equalizer used from two threads waits instead of racing.
    // A block takes it after releasing the GIL and gives it up before taking
    // the GIL back, so the two never deadlock.
    std::mutex busy;

    equalizer(double rate_hz, int channel_count, const design::settings &s)
        : rate(rate_hz), channels(channel_count), settings(s) {
        // Comes before the cast to std::size_t below, where a count of -1 would turn into a huge
        // allocation.
        if (channel_count < 1) bad_value("channels must be at least 1");
        const design::record_params p = checked_design(s, rate_hz);
        records.assign(static_cast<std::size_t>(channel_count), tolv3{});
        for (tolv3 &r : records) design::apply(p, r);
        reset_records();
    }

    // Takes no lock itself. The constructor needs none, since no other thread can see the object
    // yet, and the Python reset() locks busy first.
    void reset_records() { host::reset_records(records.data(), channels); }

    // Validates first, so a rejected setting changes nothing. Called with
    // the GIL held, which the property getters rely on.
    void change(const design::settings &s) {
        const design::record_params p = checked_design(s, rate);
        // Waits with the GIL held until a running block ends. That block needs no GIL to finish,
        // so the wait does end.
        std::lock_guard<std::mutex> lock(busy);
        for (tolv3 &r : records) design::apply(p, r);
        // Written under both the GIL and busy because readers hold just one of them: the getters
        // have the GIL, a running block has busy.
        settings = s;
    }

    void run_interleaved(int16_t *data, std::size_t frames) {
        if (channels > 2) pair.resize(host::kPairScratchSamples);
        host::run_pcm16(data, frames, channels, records.data(), settings.order, pair.data());
    }

    template <typename T>
    void run_float(T *data, std::size_t frames) {
        // The size depends on the channel count and not on the block length, so after the first
        // float block this resize allocates nothing. Two channels need 2 * kFloatChunkFrames
        // samples.
        pcm.resize(host::kFloatChunkFrames * static_cast<std::size_t>(channels));
        if (channels > 2) pair.resize(host::kPairScratchSamples);
        host::run_float(data, frames, channels, records.data(), settings.order, pcm.data(), pair.data());
    }

    void run(void *data, sample_type type, std::size_t frames) {
        // The order of these two guards matters. Destructors run in reverse, so busy is released
        // before the GIL is taken back. Swapped, this thread could hold busy while waiting for the
        // GIL as change() holds the GIL and waits for busy.
        py::gil_scoped_release unlocked;
        std::lock_guard<std::mutex> lock(busy);
        switch (type) {
            case sample_type::pcm16: run_interleaved(static_cast<int16_t *>(data), frames); break;
            case sample_type::float32: run_float(static_cast<float *>(data), frames); break;
            case sample_type::float64: run_float(static_cast<double *>(data), frames); break;
        }
    }
};

// Matches the three native dtypes exactly and converts nothing: uint16 or byte-swapped int16
// raises TypeError.
sample_type type_of(const py::array &a) {
    const py::dtype dt = a.dtype();
    if (dt.equal(py::dtype::of<int16_t>())) return sample_type::pcm16;
    if (dt.equal(py::dtype::of<float>())) return sample_type::float32;
    if (dt.equal(py::dtype::of<double>())) return sample_type::float64;
    throw py::type_error("samples must be int16, float32 or float64 in native byte order, not " +
                         py::str(static_cast<py::handle>(dt)).cast<std::string>());
}

py::object process(equalizer &eq, const py::object &samples) {
    if (!py::isinstance<py::array>(samples))
        throw py::type_error("samples must be a numpy array, not " +
                             py::str(py::type::of(samples).attr("__name__")).cast<std::string>());
    // Another reference to the caller's own array, not a copy, which is what lets the in-place
    // path write to it.
    auto a = py::reinterpret_borrow<py::array>(samples);
    const sample_type type = type_of(a);
    if (a.ndim() == 1) {
        if (eq.channels != 1)
            bad_value("a 1-D array is one channel; this Equalizer has " + std::to_string(eq.channels) +
                      " channels, so pass shape (frames, " + std::to_string(eq.channels) + ")");
    } else if (a.ndim() == 2) {
        // The second axis is the channels. With three channels, shape (480, 3) passes as 480
        // frames, while (3, 480) is refused because 480 is not 3. One channel may come as
        // (frames,) or (frames, 1).
        if (a.shape(1) != eq.channels)
            bad_value("samples have " + std::to_string(a.shape(1)) + " channels; this Equalizer has " +
                      std::to_string(eq.channels));
    } else {
        bad_value("samples must have shape (frames,) or (frames, channels), not " +
                  py::str(py::object(a.attr("shape"))).cast<std::string>());
    }
    // Equalized in place when the caller's array allows it, otherwise in a
    // C-ordered copy.
    constexpr int kInPlace = py::detail::npy_api::NPY_ARRAY_C_CONTIGUOUS_ |
                             py::detail::npy_api::NPY_ARRAY_ALIGNED_ |
                             py::detail::npy_api::NPY_ARRAY_WRITEABLE_;
    // All three flags must be set, hence the comparison with the whole mask. A read-only array, or
    // a view such as x[::2] with gaps between its samples, takes the copy.
    const bool in_place = (a.flags() & kInPlace) == kInPlace;
    // The copy keeps the dtype, so the type found above still describes the data.
    if (!in_place) a = py::module_::import("numpy").attr("array")(a, "copy"_a = true, "order"_a = "C");
    const auto frames = static_cast<std::size_t>(a.shape(0));
    // An empty array skips the engine and is returned as it is. The local reference keeps the
    // buffer alive while run() works without the GIL.
    if (frames > 0) eq.run(a.mutable_data(), type, frames);
    return std::move(a);
}

// Checks nothing; each caller passes the result on to checked_design(), directly or through the
// constructor. The five doubles are easily swapped unnoticed, so keep the argument order.
design::settings settings_from(double low_freq, double high_freq, double low_gain, double mid_gain,
                               double high_gain, int order) {
    design::settings s;
    s.low_freq_hz = low_freq;
    s.high_freq_hz = high_freq;
    s.low_gain_db = low_gain;
    s.mid_gain_db = mid_gain;
    s.high_gain_db = high_gain;
    s.order = order;
    return s;
}

// Binds one settings field as a Python property, with T taken from the field itself. The setter
// edits a copy and has change() validate the whole set, so assigning two properties is two
// changes: the combination in between must be valid too, and another thread's block may run with
// it.
template <typename T>
void add_setting(py::class_<equalizer> &cls, const char *name, T design::settings::*field, const char *doc) {
    cls.def_property(
        name, [field](const equalizer &eq) { return eq.settings.*field; },
        [field](equalizer &eq, T value) {
            design::settings s = eq.settings;
            s.*field = value;
            eq.change(s);
        },
        doc);
}

}  // namespace

}  // namespace tolvane::python

PYBIND11_MODULE(tolvane, m) {
    using namespace tolvane::python;
    namespace design = tolvane::design;
    m.doc() = "Three-band equalizer for 16-bit audio in numpy arrays.";
    m.attr("__version__") = TOLVANE_VERSION_STRING;

    // The field order must match the positional arguments in to_params below.
    py::object params_type = py::module_::import("collections")
                                 .attr("namedtuple")("Params", "lowcoef highcoef lowgain midgain highgain");
    // Pickle finds a class by module and name, so this has to agree with the Params attribute set
    // on the module.
    params_type.attr("__module__") = "tolvane";
    params_type.attr("__doc__") = "The five record values, each scaled by 100000.";
    m.attr("Params") = params_type;
    auto to_params = [params_type](const design::record_params &p) {
        return params_type(p.lowcoef, p.highcoef, p.lowgain, p.midgain, p.highgain);
    };

    m.def(
        "design",
        [to_params](double rate, double low_freq, double high_freq, double low_gain, double mid_gain,
                    double high_gain, int order) {
            return to_params(checked_design(
                settings_from(low_freq, high_freq, low_gain, mid_gain, high_gain, order), rate));
        },
        "rate"_a, "low_freq"_a = 880.0, "high_freq"_a = 5000.0, "low_gain"_a = 0.0, "mid_gain"_a = 0.0,
        "high_gain"_a = 0.0, "order"_a = 2,
        "The record values (lowcoef, highcoef, lowgain, midgain, highgain) for crossovers in Hz,\n"
        "band levels in dB and an order of 1 to 4. Raises ValueError for settings that cannot work.");

    py::class_<equalizer> cls(m, "Equalizer",
                              "A three-band equalizer with one filter state per channel. Settings may\n"
                              "change between blocks and apply from the next one; the filter state is\n"
                              "kept until reset().");
    // A factory returning a pointer, since the mutex member makes an equalizer impossible to copy
    // or move. If the constructor throws, new frees the memory and the error reaches Python.
    cls.def(py::init([](double rate, int channels, double low_freq, double high_freq, double low_gain,
                        double mid_gain, double high_gain, int order) {
                return new equalizer(
                    rate, channels, settings_from(low_freq, high_freq, low_gain, mid_gain, high_gain, order));
            }),
            "rate"_a, "channels"_a, "low_freq"_a = 880.0, "high_freq"_a = 5000.0, "low_gain"_a = 0.0,
            "mid_gain"_a = 0.0, "high_gain"_a = 0.0, "order"_a = 2);
    cls.def("process", &process, "samples"_a,
            "Equalizes int16 samples, or float32/float64 samples in -1 ... 1 (converted to 16 bits\n"
            "and back), of shape (frames,) for one channel or (frames, channels). A writable\n"
            "C-contiguous array is changed in place and returned; any other is copied first and\n"
            "the copy returned.");
    cls.def(
        "reset",
        [](equalizer &eq) {
            // Waits for a running block, so the filter state is not reset in the middle of one.
            std::lock_guard<std::mutex> lock(eq.busy);
            eq.reset_records();
        },
        "Puts the filter state of every channel back into its starting state.");
    cls.def_property_readonly(
        "rate", [](const equalizer &eq) { return eq.rate; }, "Sample rate in Hz.");
    cls.def_property_readonly(
        "channels", [](const equalizer &eq) { return eq.channels; }, "Number of channels.");
    // Order 1 gives 0 frames, the default order 2 gives 1 and order 4 gives 3.
    cls.def_property_readonly(
        "latency", [](const equalizer &eq) { return eq.settings.order - 1; },
        "Delay of the output in frames: order - 1.");
    cls.def_property_readonly(
        "params",
        [to_params](const equalizer &eq) { return to_params(design::design(eq.settings, eq.rate)); },
        "The record values the current settings give.");
    add_setting(cls, "low_freq", &design::settings::low_freq_hz, "Low crossover in Hz.");
    add_setting(cls, "high_freq", &design::settings::high_freq_hz, "High crossover in Hz.");
    add_setting(cls, "low_gain", &design::settings::low_gain_db, "Level of the low band in dB.");
    add_setting(cls, "mid_gain", &design::settings::mid_gain_db, "Level of the mid band in dB.");
    add_setting(cls, "high_gain", &design::settings::high_gain_db, "Level of the high band in dB.");
    add_setting(cls, "order", &design::settings::order, "Filter stages per cascade, 1 to 4.");
    // Prints a call that would build an Equalizer with the same settings; the filter state is not
    // shown. The !r keeps enough digits to read each float back exactly.
    cls.def("__repr__", [](const equalizer &eq) {
        const design::settings &s = eq.settings;
        return py::str(
                   "Equalizer(rate={!r}, channels={}, low_freq={!r}, high_freq={!r}, low_gain={!r}, "
                   "mid_gain={!r}, high_gain={!r}, order={})")
            .format(eq.rate, eq.channels, s.low_freq_hz, s.high_freq_hz, s.low_gain_db, s.mid_gain_db,
                    s.high_gain_db, s.order);
    });
}
