// Every message the Python module raises about its arguments, in one place,
// as str.format() templates; messages about settings come from
// design/rate_fit.cpp, shared with the command-line tool.
#ifndef TOLVANE_PYTHON_MESSAGES_H
#define TOLVANE_PYTHON_MESSAGES_H

namespace tolvane::python::messages {

// TypeError
// Arguments of a call whose parameters the module reads itself, worded as
// Python words them.
constexpr const char *missing_argument = "{function}() missing required argument '{name}'";
constexpr const char *too_many_positional =
    "{function}() takes {most} positional argument but {given} were given";
constexpr const char *unexpected_keyword = "{function}() got an unexpected keyword argument '{name}'";
constexpr const char *repeated_argument = "{function}() got multiple values for argument '{name}'";
constexpr const char *not_an_array = "{name} must be a numpy array, not {type}";
constexpr const char *bad_dtype =
    "{name} must be int16, float32 or float64 in native byte order, not {dtype}";
constexpr const char *out_dtype = "out must have the dtype of x ({want}), not {dtype}";

// ValueError
constexpr const char *bad_channels = "channels must be at least 1; {channels} given";
constexpr const char *bad_ndim = "{name} must have shape (frames,) or (frames, channels), not {shape}";
constexpr const char *no_channels = "x has no channels: shape {shape}";
constexpr const char *one_channel_array =
    "a 1-D array is one channel; this Equalizer has {channels} channels, so pass shape (frames, {channels})";
constexpr const char *channel_count = "x has {got} channels; this Equalizer has {channels}";
// The same, for an array that looks like (channels, frames).
constexpr const char *channels_first =
    "x has {got} channels; this Equalizer has {channels}. An array of shape {shape} holds its channels in "
    "rows: pass x.T";
// equalize() on an array that looks like (channels, frames).
constexpr const char *rows_are_channels =
    "x of shape {shape} has more channels than frames: its channels are probably in rows; pass x.T";
constexpr const char *too_many_channels = "x has {got} channels; at most {most} are taken";
constexpr const char *out_shape = "out must have the shape of x {want}, not {shape}";
constexpr const char *out_read_only = "out is read-only";
constexpr const char *bad_state = "not a state of this Equalizer: {why}";

}  // namespace tolvane::python::messages

#endif
