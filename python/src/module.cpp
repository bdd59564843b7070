// tolvane._tolvane: the equalizer and the filter design over numpy arrays,
// re-exported by the tolvane package. Blocks run with the GIL released;
// every check that can fail is made before, so bad input raises instead of
// crashing. Docstrings start with their signature in the form inspect and
// help() read from built-in functions.
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "channels.h"
#include "equalizer.h"
#include "files.h"
#include "messages.h"
#include "rate_fit.h"
#include "tolvane_version.h"

namespace py = pybind11;
using namespace pybind11::literals;

namespace tolvane::python {

namespace {

// The layout of the tuple __getstate__ returns; a new layout gets a new
// number, and states of the older ones stay readable.
constexpr int kStateVersion = 1;
// Has to equal the number of items get_state packs. from_state refuses a tuple of another length
// before it reads an index.
constexpr std::size_t kStateItems = 12;

std::string type_name(py::handle h) { return py::str(py::type::of(h).attr("__name__")); }

// Goes through the Python attribute so that messages show the shape as numpy prints it, such as
// (4096,) or (4096, 2).
std::string shape_of(const py::array &a) { return py::str(a.attr("shape")); }

// Lists and other sequences are refused, not converted: a converted copy of `out` would take the
// result and the caller's own object would stay unchanged.
py::array as_array(const py::handle &h, const char *name) {
    if (!py::isinstance<py::array>(h))
        throw py::type_error(
            py::str(messages::not_an_array).format("name"_a = name, "type"_a = type_name(h)));
    // Borrowing adds a reference to the same array and copies no samples, so writes through an
    // `out` handled here reach the caller.
    return py::reinterpret_borrow<py::array>(h);
}

struct sample_kind {
    sample_type type;
    const char *name;  // of its numpy dtype
};

// The names are also part of a pickled state: name_of writes them and from_state looks them up, so
// renaming one makes existing states unreadable. The first entry doubles as name_of's fallback.
constexpr sample_kind kSampleKinds[] = {
    {sample_type::pcm16, "int16"},
    {sample_type::float32, "float32"},
    {sample_type::float64, "float64"},
};

// pcm16 leaves the switch for the return below it, so that no path ends without a value.
py::dtype dtype_of(sample_type type) {
    switch (type) {
        case sample_type::float32: return py::dtype::of<float>();
        case sample_type::float64: return py::dtype::of<double>();
        case sample_type::pcm16: break;
    }
    return py::dtype::of<int16_t>();
}

const char *name_of(sample_type type) {
    for (const sample_kind &k : kSampleKinds)
        if (k.type == type) return k.name;
    return kSampleKinds[0].name;
}

// Equality is numpy's dtype comparison, so an int16 array in the other byte order does not match
// and raises, instead of having its swapped bytes read as samples.
sample_type type_of(const py::array &a, const char *name) {
    const py::dtype dt = a.dtype();
    for (const sample_kind &k : kSampleKinds)
        if (dt.equal(dtype_of(k.type))) return k.type;
    throw py::type_error(py::str(messages::bad_dtype).format("name"_a = name, "dtype"_a = dt));
}

// Runs before view_of, which reads strides(0) and, for two dimensions, strides(1). A
// zero-dimensional array has neither.
void check_dimensions(const py::array &a, const char *name) {
    if (a.ndim() != 1 && a.ndim() != 2)
        throw py::value_error(py::str(messages::bad_ndim).format("name"_a = name, "shape"_a = shape_of(a)));
}

// A block for an Equalizer of `channels` channels: (frames,) for one,
// (frames, channels) for any number.
void check_block(const py::array &x, int channels) {
    check_dimensions(x, "x");
    if (x.ndim() == 1) {
        if (channels != 1)
            throw py::value_error(py::str(messages::one_channel_array).format("channels"_a = channels));
        return;
    }
    const auto got = x.shape(1);
    if (got == channels) return;
    // Picks the more helpful message. With 2 channels, a block of shape (2, 4096) has got = 4096
    // while its first axis is 2, so the text about channels coming first is used; a block of shape
    // (4096, 3) gets the plain count message.
    const char *text = x.shape(0) == channels ? messages::channels_first : messages::channel_count;
    throw py::value_error(
        py::str(text).format("got"_a = got, "channels"_a = channels, "shape"_a = shape_of(x)));
}

// Given no strides, pybind11 lays the array out in C order whatever the layout of x. The samples
// are uninitialized until a run writes them.
py::array new_like(const py::array &x) {
    return {x.dtype(), std::vector<py::ssize_t>(x.shape(), x.shape() + x.ndim())};
}

// The dimension counts are compared first because std::equal reads a.ndim() entries from b's shape
// as well.
bool same_shape(const py::array &a, const py::array &b) {
    return a.ndim() == b.ndim() && std::equal(a.shape(), a.shape() + a.ndim(), b.shape());
}

py::array checked_out(const py::array &x, const py::object &out_obj) {
    py::array out = as_array(out_obj, "out");
    // When `out` is the very object x, dtype and shape agree by definition. The writeable check
    // below still applies, since x itself may be a read-only array.
    if (out.ptr() != x.ptr()) {
        if (!out.dtype().equal(x.dtype()))
            throw py::type_error(
                py::str(messages::out_dtype).format("want"_a = x.dtype(), "dtype"_a = out.dtype()));
        if (!same_shape(out, x))
            throw py::value_error(
                py::str(messages::out_shape).format("want"_a = shape_of(x), "shape"_a = shape_of(out)));
    }
    if (!out.writeable()) throw py::value_error(messages::out_read_only);
    return out;
}

// The bytes an array's elements span, [first, last).
std::pair<std::uintptr_t, std::uintptr_t> byte_span(const py::array &a) {
    auto first = reinterpret_cast<std::uintptr_t>(a.data());
    auto last = first + static_cast<std::uintptr_t>(a.itemsize());
    for (py::ssize_t d = 0; d < a.ndim(); ++d) {
        // A negative stride puts the data pointer at the highest element, so its reach extends the
        // low end. For five int16 samples reversed, with data at 108 and stride -2, last starts at
        // 110 and reach is -8, which gives [100, 110). The cast of a negative reach wraps, and the
        // unsigned addition then subtracts it. An axis of length 0 would give a reach of the wrong
        // sign, so callers rule out empty arrays first.
        const py::ssize_t reach = a.strides(d) * (a.shape(d) - 1);
        (reach < 0 ? first : last) += static_cast<std::uintptr_t>(reach);
    }
    return {first, last};
}

// Tells whether two array objects name the same elements in the same order, in which case
// equalizing in place needs no copy. Strides are ignored on axes of length 1, where numpy may
// report any value because no step is taken. Both arrays must have the same shape, which
// checked_out has established.
bool same_view(const py::array &x, const py::array &out) {
    if (x.data() != out.data()) return false;
    for (py::ssize_t d = 0; d < x.ndim(); ++d)
        if (x.shape(d) > 1 && x.strides(d) != out.strides(d)) return false;
    return true;
}

// Compares whole spans, not single elements, so two interleaved columns of one array count as
// overlapping. That costs a copy but cannot miss a real overlap. The size test covers both arrays,
// as `out` has x's shape.
bool overlaps(const py::array &x, const py::array &out) {
    if (x.size() == 0) return false;
    const auto a = byte_span(x);
    const auto b = byte_span(out);
    return a.first < b.second && b.first < a.second;
}

// Strides are in bytes and may be negative, which is why data is a char pointer. The view owns
// nothing, so the array has to outlive it. One view type serves input and output, hence the
// const_cast; for an `out` from the caller, checked_out has tested that it may be written. A
// one-dimensional array has a single channel, so its channel stride is 0.
frames_view view_of(const py::array &a, sample_type type) {
    frames_view v;
    v.data = static_cast<char *>(const_cast<void *>(a.data()));
    v.frame_stride = a.strides(0);
    v.channel_stride = a.ndim() == 2 ? a.strides(1) : 0;
    v.type = type;
    return v;
}

// Settings from the keyword arguments, fitted to the rate: a crossover left
// at its default moves below half a low rate, with a warning that says so.
design::settings fitted(double rate, std::optional<double> low_freq, std::optional<double> high_freq,
                        double low_gain, double mid_gain, double high_gain, int order) {
    // The typed flags record which crossovers the caller gave. Without them fit_to_rate could not
    // tell a default from the same number passed on purpose, and the two are treated differently.
    design::settings s;
    design::typed_settings typed;
    if (low_freq) s.low_freq_hz = *low_freq, typed.low_freq = true;
    if (high_freq) s.high_freq_hz = *high_freq, typed.high_freq = true;
    s.low_gain_db = low_gain;
    s.mid_gain_db = mid_gain;
    s.high_gain_db = high_gain;
    s.order = order;
    std::string note;
    std::string error;
    if (!design::fit_to_rate(s, typed, rate, note, error)) throw py::value_error(error);
    // PyErr_WarnEx returns nonzero when the caller's warning filter turns warnings into errors.
    // The Python exception is then already set and has to be passed on as it is. Stack level 1
    // attributes the warning to the Python line that made the call.
    if (!note.empty() && PyErr_WarnEx(PyExc_UserWarning, note.c_str(), 1) != 0) throw py::error_already_set();
    return s;
}

// A new value for one setting; the others stay as they are.
void change_setting(equalizer &eq, design::settings s) {
    std::string note;
    std::string error;
    // Both crossovers are marked as given, so a value the rate cannot carry is an error here and
    // is not moved. `s` is a copy, and eq.change is reached only once the fit succeeds, so a
    // refused value leaves the equalizer as it was.
    if (!design::fit_to_rate(s, design::typed_settings{true, true}, eq.rate, note, error))
        throw py::value_error(error);
    eq.change(s);
}

// process(x, *, out=None) takes *args and **kwargs and reads them here:
// pybind11's own keyword handling copies the keyword dict on every call,
// which costs about 1 % of a 4096-frame block.
[[noreturn]] void bad_call(const char *text, const std::string &name) {
    throw py::type_error(py::str(text).format("function"_a = "process", "name"_a = name));
}

// A null x means that no argument was given, which differs from None: None counts as given and
// fails later in as_array. For `out`, None and leaving it out mean the same.
void process_arguments(const py::args &args, const py::kwargs &kwargs, py::object &x, py::object &out) {
    if (args.size() > 1)
        throw py::type_error(py::str(messages::too_many_positional)
                                 .format("function"_a = "process", "most"_a = 1, "given"_a = args.size()));
    x = args.empty() ? py::object() : py::object(args[0]);
    out = py::none();
    for (const auto &item : kwargs) {
        // Compares the key in place, without building a std::string for each keyword on each call.
        if (PyUnicode_CompareWithASCIIString(item.first.ptr(), "out") == 0) {
            out = py::reinterpret_borrow<py::object>(item.second);
        } else if (PyUnicode_CompareWithASCIIString(item.first.ptr(), "x") == 0) {
            // x is already set here if it also came by position, as in process(a, x=b), which
            // Python functions refuse too.
            if (x) bad_call(messages::repeated_argument, "x");
            x = py::reinterpret_borrow<py::object>(item.second);
        } else {
            bad_call(messages::unexpected_keyword, py::str(item.first));
        }
    }
    if (!x) bad_call(messages::missing_argument, "x");
}

// Validates, settles where the output goes, then runs with the GIL released. Everything that can
// raise a Python error through these checks comes before the filter state is touched, so a refused
// block does not advance the stream.
py::array process(equalizer &eq, const py::object &x_obj, const py::object &out_obj) {
    py::array x = as_array(x_obj, "x");
    const sample_type type = type_of(x, "x");
    check_block(x, eq.channels);
    py::array out = out_obj.is_none() ? new_like(x) : checked_out(x, out_obj);
    // out= may be x itself; any other overlap reads a copy of x.
    if (out.ptr() != x.ptr() && !same_view(x, out) && overlaps(x, out)) x = x.attr("copy")();
    // Remembered for flush, which has no input array to take a dtype and shape from. Set after the
    // checks, so a refused block changes nothing, but before the return for empty blocks, so an
    // empty block does set the form of the tail.
    eq.tail_type = type;
    eq.tail_one_dimensional = x.ndim() == 1;
    const auto frames = static_cast<std::size_t>(x.shape(0));
    if (frames == 0) return out;
    // The views hold bare pointers. The local x and out keep both buffers alive while other
    // threads run, including the temporary copy made for an overlap.
    const frames_view in = view_of(x, type);
    const frames_view to = view_of(out, type);
    {
        // The inner scope ends before the return, so the GIL is held again when reference counts
        // change.
        py::gil_scoped_release unlocked;
        // Both delay arguments are 0, unlike in equalize: the output stays `latency` frames
        // behind, and the remainder waits for the next block or flush.
        eq.run(in, frames, 0, 0, to);
    }
    return out;
}

// The length follows the current order. With order 3 and two channels, latency is 2 and the result
// has shape (2, 2); after one-dimensional blocks it would be (2,). With order 1 the array is
// empty, yet eq.flush is still called.
py::array flush(equalizer &eq) {
    const auto frames = static_cast<py::ssize_t>(eq.latency());
    std::vector<py::ssize_t> shape{frames};
    if (!eq.tail_one_dimensional) shape.push_back(eq.channels);
    py::array out(dtype_of(eq.tail_type), shape);
    const frames_view to = view_of(out, eq.tail_type);
    {
        py::gil_scoped_release unlocked;
        eq.flush(to, static_cast<std::size_t>(frames));
    }
    return out;
}

// The channels of a whole signal. Audio libraries that keep channels in
// rows give (channels, frames): read as frames it is a record per sample,
// a wrong result and memory without bound. A count past what our hosts
// take is refused; a short first axis with more columns, which would be
// that layout, is warned about.
py::ssize_t signal_channels(const py::array &x) {
    if (x.ndim() == 1) return 1;
    constexpr py::ssize_t kRowsOfChannels = 8;  // no more channels in rows than that
    const py::ssize_t rows = x.shape(0);
    const py::ssize_t channels = x.shape(1);
    // A guess from the shape alone: (2, 6) counts as channels in rows, (6, 2) does not. An empty
    // signal has rows = 0 and so draws no warning.
    const bool channels_first = rows >= 1 && rows <= kRowsOfChannels && channels > rows;
    // Refusal comes before the warning, so a signal gets one or the other. str.format ignores
    // keyword arguments a text does not use, which lets both messages share one call.
    if (channels > pcm::kMaxChannels) {
        const py::str text(channels_first ? messages::rows_are_channels : messages::too_many_channels);
        throw py::value_error(
            text.format("shape"_a = shape_of(x), "got"_a = channels, "most"_a = pcm::kMaxChannels));
    }
    if (channels_first) {
        const std::string text = py::str(messages::rows_are_channels).format("shape"_a = shape_of(x));
        if (PyErr_WarnEx(PyExc_UserWarning, text.c_str(), 1) != 0) throw py::error_already_set();
    }
    return channels;
}

// Uses an equalizer of its own for the one call, so no filter state carries over between signals.
py::array equalize(const py::object &x_obj, double rate, std::optional<double> low_freq,
                   std::optional<double> high_freq, double low_gain, double mid_gain, double high_gain,
                   int order) {
    const py::array x = as_array(x_obj, "x");
    const sample_type type = type_of(x, "x");
    check_dimensions(x, "x");
    const py::ssize_t channels = signal_channels(x);
    // Catches shape (frames, 0) before an equalizer is built for it. The upper bound was checked
    // in signal_channels, ahead of the cast to int.
    if (channels < 1) throw py::value_error(py::str(messages::no_channels).format("shape"_a = shape_of(x)));
    equalizer eq(rate, static_cast<int>(channels),
                 fitted(rate, low_freq, high_freq, low_gain, mid_gain, high_gain, order));
    py::array out = new_like(x);
    const auto frames = static_cast<std::size_t>(x.shape(0));
    // The filter output lags by this many frames. With order 3 the delay is 2: the first 2 output
    // frames are dropped and the tail supplies 2 more at the end, so 1000 frames in give 1000
    // aligned frames out.
    const auto delay = static_cast<std::size_t>(eq.latency());
    const frames_view in = view_of(x, type);
    const frames_view to = view_of(out, type);
    {
        py::gil_scoped_release unlocked;
        eq.run(in, frames, delay, delay, to);
    }
    return out;
}

// Records as little-endian words, so a state moves between machines.
py::bytes record_bytes(const std::vector<record_words> &records) {
    std::string bytes;
    bytes.reserve(records.size() * sizeof(record_words));
    for (const record_words &r : records)
        for (uint32_t w : r)
            for (int shift = 0; shift < 32; shift += 8)
                bytes.push_back(static_cast<char>((w >> shift) & 0xFFU));
    return {bytes};
}

// The inverse of record_bytes. The division drops a remainder, so from_state checks the exact byte
// count before calling this.
std::vector<record_words> records_from(const std::string &bytes) {
    std::vector<record_words> records(bytes.size() / sizeof(record_words));
    std::size_t i = 0;
    for (record_words &r : records)
        for (uint32_t &w : r) {
            // The cast through unsigned char matters where char is signed: byte 0x80 would
            // otherwise widen to 0xFFFFFF80 and set all the higher bits of the word.
            w = 0;
            for (int shift = 0; shift < 32; shift += 8)
                w |= static_cast<uint32_t>(static_cast<unsigned char>(bytes[i++])) << shift;
        }
    return records;
}

// from_state reads these items by position: 0 is the layout number, 1 and 2 the rate and channels,
// 3 to 8 the settings, 9 the records, 10 and 11 the form of the last block. A change here needs
// the same change there and a new kStateVersion.
py::tuple get_state(equalizer &eq) {
    const design::settings &s = eq.settings;
    return py::make_tuple(kStateVersion, eq.rate, eq.channels, s.low_freq_hz, s.high_freq_hz, s.low_gain_db,
                          s.mid_gain_db, s.high_gain_db, s.order, record_bytes(eq.save()),
                          name_of(eq.tail_type), eq.tail_one_dimensional);
}

[[noreturn]] void bad_state(const std::string &why) {
    throw py::value_error(py::str(messages::bad_state).format("why"_a = why));
}

// A state may come from anywhere, so each part is checked before something depends on it: the
// length before indexing, the layout number before the other items, and the settings and record
// size before the equalizer is built.
std::unique_ptr<equalizer> from_state(const py::tuple &t) {
    if (t.size() != kStateItems) bad_state("a tuple of " + std::to_string(kStateItems) + " items");
    if (!py::isinstance<py::int_>(t[0]) || t[0].cast<int>() != kStateVersion) bad_state("unknown layout");
    design::settings s;
    double rate = 0;
    int channels = 0;
    std::string bytes;
    std::string tail;
    bool one_dimensional = false;
    try {
        rate = t[1].cast<double>();
        channels = t[2].cast<int>();
        // Filled by position, so it relies on design::settings declaring its fields in the order
        // of items 3 to 8.
        s = {t[3].cast<double>(), t[4].cast<double>(), t[5].cast<double>(),
             t[6].cast<double>(), t[7].cast<double>(), t[8].cast<int>()};
        bytes = t[9].cast<py::bytes>();
        tail = t[10].cast<std::string>();
        one_dimensional = t[11].cast<bool>();
    } catch (const py::cast_error &) {
        bad_state("an item of the wrong type");
    }
    // Must precede the size comparison below, where a negative count would turn into a huge
    // unsigned number.
    if (channels < 1) bad_state(py::str(messages::bad_channels).format("channels"_a = channels));
    std::string note;
    std::string error;
    if (!design::fit_to_rate(s, design::typed_settings{true, true}, rate, note, error)) bad_state(error);
    // Requires one whole record per channel, which is what lets records_from split the bytes
    // without a check of its own.
    if (bytes.size() != static_cast<std::size_t>(channels) * sizeof(record_words))
        bad_state(std::to_string(bytes.size()) + " bytes of records for " + std::to_string(channels) +
                  " channels");
    const sample_kind *kind = nullptr;
    for (const sample_kind &k : kSampleKinds)
        if (tail == k.name) kind = &k;
    if (kind == nullptr) bad_state("sample type " + tail);
    // The new equalizer begins with fresh filter state; restore then puts the saved records in its
    // place.
    auto eq = std::make_unique<equalizer>(rate, channels, s);
    eq->restore(s, records_from(bytes));
    eq->tail_type = kind->type;
    eq->tail_one_dimensional = one_dimensional;
    return eq;
}

// T comes from the member pointer, so one template serves the double settings and the int order.
// The setter changes one field in a copy of all settings, so the new value is checked against the
// others. Moving both crossovers from 880 and 5000 to 6000 and 8000 therefore needs high_freq
// first: low_freq = 6000 would not be below 5000.
template <typename T>
void add_setting(py::class_<equalizer> &cls, const char *name, T design::settings::*field, const char *doc) {
    cls.def_property(
        name, [field](const equalizer &eq) { return eq.settings.*field; },
        [field](equalizer &eq, T value) {
            design::settings s = eq.settings;
            s.*field = value;
            change_setting(eq, s);
        },
        doc);
}

// Written by hand because the module turns generated signatures off. It has to agree with the
// names and defaults in the py::arg lists of design, equalize and the constructor.
#define TOLVANE_SETTINGS_SIGNATURE \
  "low_freq=None, high_freq=None, low_gain=0.0, mid_gain=0.0, high_gain=0.0, order=2"

#define TOLVANE_SETTINGS_DOC                                                          \
  "low_freq, high_freq: the crossovers in Hz, 0 < low_freq < high_freq < rate / 2.\n" \
  "    Left out, they are 880 and 5000 Hz; at rates that cannot carry those they\n"   \
  "    move to 0.49 x the rate (the low one just below the high one), with a\n"       \
  "    UserWarning that says so.\n"                                                   \
  "low_gain, mid_gain, high_gain: the level of each band in dB (0: as it is).\n"      \
  "order: stages per filter cascade, 1 to 4; the output is order - 1 frames late.\n"  \
  "Settings that cannot work raise ValueError naming the value given."

// The lambda for design captures params_type by value and so holds its own reference to the Python
// class. Values are passed by position, in the field order of the namedtuple.
void define_functions(py::module_ &m, const py::object &params_type) {
    m.def(
        "design",
        [params_type](double rate, std::optional<double> low_freq, std::optional<double> high_freq,
                      double low_gain, double mid_gain, double high_gain, int order) {
            const design::record_params p =
                design::design(fitted(rate, low_freq, high_freq, low_gain, mid_gain, high_gain, order), rate);
            return params_type(p.lowcoef, p.highcoef, p.lowgain, p.midgain, p.highgain);
        },
        "rate"_a, py::kw_only(), "low_freq"_a = py::none(), "high_freq"_a = py::none(), "low_gain"_a = 0.0,
        "mid_gain"_a = 0.0, "high_gain"_a = 0.0, "order"_a = 2,
        "design(rate, *, " TOLVANE_SETTINGS_SIGNATURE
        ")\n--\n\n"
        "The record values Params(lowcoef, highcoef, lowgain, midgain, highgain),\n"
        "each scaled by 100000, for a sample rate in Hz and these settings.\n\n" TOLVANE_SETTINGS_DOC);

    // The py::arg entries pair with equalize's parameters by position, so reordering one list
    // without the other would misassign settings.
    m.def("equalize", &equalize, "x"_a, "rate"_a, py::kw_only(), "low_freq"_a = py::none(),
          "high_freq"_a = py::none(), "low_gain"_a = 0.0, "mid_gain"_a = 0.0, "high_gain"_a = 0.0,
          "order"_a = 2,
          "equalize(x, rate, *, " TOLVANE_SETTINGS_SIGNATURE
          ")\n--\n\n"
          "Equalizes a whole signal and returns it as a new array of x's shape and\n"
          "dtype, aligned with x: the order - 1 frames of delay are removed and the\n"
          "tail is flushed. x is int16, or float32/float64 in -1 ... 1 (converted to\n"
          "16 bits and back as Equalizer.process converts them), of shape (frames,)\n"
          "for one channel or (frames, channels).\n\n" TOLVANE_SETTINGS_DOC);
}

void define_equalizer(py::module_ &m, const py::object &params_type) {
    py::class_<equalizer> cls(m, "Equalizer",
                              "A three-band equalizer for a stream of blocks, with one filter state\n"
                              "per channel that runs on from one block to the next. Settings may\n"
                              "change between blocks and apply from the next one. It pickles and\n"
                              "copies with its settings and its exact filter state.");
    // Pickle stores a class by module and name. This makes it look for tolvane.Equalizer, the
    // public name, and changing it would strand states already pickled.
    cls.attr("__module__") = "tolvane";
    // The channel count is tested first, and fitted runs as an argument of make_unique, so bad
    // settings raise before the equalizer's constructor starts.
    cls.def(py::init([](double rate, int channels, std::optional<double> low_freq,
                        std::optional<double> high_freq, double low_gain, double mid_gain, double high_gain,
                        int order) {
                if (channels < 1)
                    throw py::value_error(py::str(messages::bad_channels).format("channels"_a = channels));
                return std::make_unique<equalizer>(
                    rate, channels, fitted(rate, low_freq, high_freq, low_gain, mid_gain, high_gain, order));
            }),
            "rate"_a, "channels"_a, py::kw_only(), "low_freq"_a = py::none(), "high_freq"_a = py::none(),
            "low_gain"_a = 0.0, "mid_gain"_a = 0.0, "high_gain"_a = 0.0, "order"_a = 2,
            "__init__(self, rate, channels, *, " TOLVANE_SETTINGS_SIGNATURE
            ")\n--\n\n"
            "An equalizer for `channels` channels at `rate` Hz.\n\n" TOLVANE_SETTINGS_DOC);
    cls.def(
        "process",
        [](equalizer &eq, const py::args &args, const py::kwargs &kwargs) {
            py::object x;
            py::object out;
            process_arguments(args, kwargs, x, out);
            return process(eq, x, out);
        },
        "process(self, x, *, out=None)\n--\n\n"
        "Equalizes the next block of the stream and returns it. x is int16, or\n"
        "float32/float64 in -1 ... 1 (x 32768, rounded half away from zero, clipped,\n"
        "NaN as 0, equalized, then / 32768), of shape (frames,) for one channel or\n"
        "(frames, channels), in any memory layout; x itself is left alone.\n"
        "The result is a new C-ordered array of x's shape and dtype, or `out`\n"
        "(an array of that shape and dtype, which may be x itself) written and\n"
        "returned. The output runs `latency` frames behind the input; flush()\n"
        "returns the last of it.");
    cls.def("flush", &flush,
            "flush(self)\n--\n\n"
            "Ends the stream: returns the last `latency` frames of output (what the\n"
            "filters still hold, run out with silence) in the dtype and shape of the\n"
            "last block, and starts the filter state again for the next stream.");
    cls.def(
        "reset", [](equalizer &eq) { eq.reset(); },
        "reset(self)\n--\n\n"
        "Puts the filter state of every channel back into its starting state.");
    cls.def_property_readonly(
        "rate", [](const equalizer &eq) { return eq.rate; }, "Sample rate in Hz.");
    cls.def_property_readonly(
        "channels", [](const equalizer &eq) { return eq.channels; }, "Number of channels.");
    cls.def_property_readonly(
        "latency", [](const equalizer &eq) { return eq.latency(); },
        "Delay of the output in frames: order - 1.");
    // Computed from the settings at each access, so it follows a changed setting without a cached
    // copy to keep in step.
    cls.def_property_readonly(
        "params",
        [params_type](const equalizer &eq) {
            const design::record_params p = design::design(eq.settings, eq.rate);
            return params_type(p.lowcoef, p.highcoef, p.lowgain, p.midgain, p.highgain);
        },
        "The record values the current settings give.");
    add_setting(cls, "low_freq", &design::settings::low_freq_hz, "Low crossover in Hz.");
    add_setting(cls, "high_freq", &design::settings::high_freq_hz, "High crossover in Hz.");
    add_setting(cls, "low_gain", &design::settings::low_gain_db, "Level of the low band in dB.");
    add_setting(cls, "mid_gain", &design::settings::mid_gain_db, "Level of the mid band in dB.");
    add_setting(cls, "high_gain", &design::settings::high_gain_db, "Level of the high band in dB.");
    add_setting(cls, "order", &design::settings::order, "Filter stages per cascade, 1 to 4.");
    // The copy module goes through the same pair of functions, so a copy passes the same checks as
    // an unpickled state.
    cls.def(py::pickle(&get_state, &from_state));
    // The text uses the constructor's keyword names, so evaluating it gives an equalizer with
    // these settings but with fresh filter state.
    cls.def("__repr__", [](const equalizer &eq) {
        const design::settings &s = eq.settings;
        return py::str(
                   "Equalizer(rate={!r}, channels={}, low_freq={!r}, high_freq={!r}, low_gain={!r}, "
                   "mid_gain={!r}, high_gain={!r}, order={})")
            .format(eq.rate, eq.channels, s.low_freq_hz, s.high_freq_hz, s.low_gain_db, s.mid_gain_db,
                    s.high_gain_db, s.order);
    });
}

}  // namespace

}  // namespace tolvane::python

// The name has to match the extension file's name, since Python looks for an init function derived
// from it.
PYBIND11_MODULE(_tolvane, m) {
    using namespace tolvane::python;
    // The docstrings carry the signatures (see the top of this file).
    py::options options;
    // Applies to functions defined while `options` is alive, so it has to come before the first
    // def; the destructor restores the previous setting.
    options.disable_function_signatures();
    m.doc() = "The compiled part of the tolvane package (import tolvane instead).";
    m.attr("__version__") = TOLVANE_VERSION_STRING;

    // Created once and shared, so that design() and Equalizer.params return the same type. It has
    // to exist before the two define calls that capture it.
    py::object params_type = py::module_::import("collections")
                                 .attr("namedtuple")("Params", "lowcoef highcoef lowgain midgain highgain");
    // Lets Params tuples pickle under the public package name, as for Equalizer.
    params_type.attr("__module__") = "tolvane";
    params_type.attr("__doc__") = "The five record values, each scaled by 100000.";
    m.attr("Params") = params_type;
    define_functions(m, params_type);
    define_equalizer(m, params_type);
    define_files(m);
}
