// The inline-display extension Ardour and Harrison Mixbus use to show a small
// picture of a plugin in the mixer strip, declared here from its published
// documentation (http://harrisonconsoles.com/lv2/inlinedisplay): the host
// offers queue_draw as a feature, the plugin offers the interface as
// extension data, and the host calls render() from a thread that is not the
// audio thread.
#ifndef TOLVANE_PLUGINS_LV2_INLINE_DISPLAY_H
#define TOLVANE_PLUGINS_LV2_INLINE_DISPLAY_H

#include <lv2/core/lv2.h>

#include <cstdint>

#define TOLVANE_INLINEDISPLAY_URI "http://harrisonconsoles.com/lv2/inlinedisplay"
#define TOLVANE_INLINEDISPLAY_INTERFACE TOLVANE_INLINEDISPLAY_URI "#interface"
#define TOLVANE_INLINEDISPLAY_QUEUE_DRAW TOLVANE_INLINEDISPLAY_URI "#queue_draw"

extern "C" {

using LV2_Inline_Display_Handle = void *;

// An image in Cairo's ARGB32 layout: one native-endian 32-bit word per
// pixel, alpha in the top byte, colours premultiplied by it. The plugin owns
// the data, which must stay valid from the first render() to cleanup().
struct LV2_Inline_Display_Image_Surface {
    unsigned char *data;
    int width;
    int height;
    int stride;  // bytes from one row to the next
};

// The feature the host provides: queue_draw (callable from run()) asks it to
// call render() again later.
struct LV2_Inline_Display {
    LV2_Inline_Display_Handle handle;
    void (*queue_draw)(LV2_Inline_Display_Handle handle);
};

// The plugin's extension data: render an image at most w wide and h high,
// or return null.
struct LV2_Inline_Display_Interface {
    LV2_Inline_Display_Image_Surface *(*render)(LV2_Handle instance, uint32_t w, uint32_t h);
};
}

#endif
