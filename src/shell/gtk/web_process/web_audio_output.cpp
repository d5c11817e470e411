// Loaded by the windows' web process: the pipeline that carries a page's audio context to the
// sound server runs on its output's clock.
//
// The engine's web-audio pipeline is live: a render thread makes 128 frames at a time, paced by
// the pipeline's clock. The output sink offers its own clock (the sound server's playback) only
// once its stream is open, which comes after the pipeline has chosen a clock, so the pipeline
// mostly ran on the system clock, and the sink was slaved to it. The two drift apart, and the
// sink put them right by jumping its write position (some 15 times a minute while music played,
// each jump dropping or skipping sound); when a jump met a late render the server ran dry and
// played silence: a click, and the music 20 ms later after each. On the output's own clock the
// graph renders exactly what the server plays and the sink never jumps. Media elements keep
// their pipelines.
#include <gst/audio/gstaudiobasesink.h>
#include <gst/audio/gstaudioclock.h>
#include <gst/gst.h>
#include <webkit2/webkit-web-extension.h>

#include <string_view>

GST_DEBUG_CATEGORY_STATIC(web_audio_output);
#define GST_CAT_DEFAULT web_audio_output

namespace {

// The outermost bin holding `element` (a reference the caller gives back).
GstObject* outermost(GstElement* element) {
  GstObject* top = GST_OBJECT(gst_object_ref(element));
  while (GstObject* parent = gst_object_get_parent(top)) {
    gst_object_unref(top);
    top = parent;
  }
  return top;
}

// The engine names the pipeline of each audio context "audio-destination-<n>".
bool is_audio_context_pipeline(GstObject* top) {
  if (!GST_IS_PIPELINE(top)) return false;
  gchar* name = gst_object_get_name(top);
  const bool ours = name && std::string_view(name).starts_with("audio-destination-");
  g_free(name);
  return ours;
}

// Before the pipeline plays: its sinks leave READY first, and the pipeline chooses its clock as
// it goes to PLAYING. A sink swapped in for another output device does the same, and its clock
// then replaces the old one at the next start.
void before_state_change(GObject*, GstClockTime, GstElement* element, GstStateChange transition) {
  if (transition != GST_STATE_CHANGE_READY_TO_PAUSED || !GST_IS_AUDIO_BASE_SINK(element)) return;
  GstObject* top = outermost(element);
  if (is_audio_context_pipeline(top) && GST_AUDIO_BASE_SINK(element)->provided_clock) {
    // The sink's new stream counts from zero: its clock goes on from where it stood.
    gst_audio_clock_reset(GST_AUDIO_CLOCK(GST_AUDIO_BASE_SINK(element)->provided_clock), 0);
    gst_pipeline_use_clock(GST_PIPELINE(top), GST_AUDIO_BASE_SINK(element)->provided_clock);
    GST_INFO_OBJECT(element, "%s runs on this output's clock", GST_OBJECT_NAME(top));
  }
  gst_object_unref(top);
}

struct OutputClock {
  GstTracer parent;
};
struct OutputClockClass {
  GstTracerClass parent_class;
};
G_DEFINE_TYPE(OutputClock, output_clock, GST_TYPE_TRACER)
void output_clock_class_init(OutputClockClass*) {}
void output_clock_init(OutputClock* self) {
  gst_tracing_register_hook(GST_TRACER(self), "element-change-state-pre", G_CALLBACK(before_state_change));
}

}  // namespace

extern "C" G_MODULE_EXPORT void webkit_web_extension_initialize(WebKitWebExtension*) {
  // Initialised here, before the engine does so itself on the page's first media; the engine's
  // own initialisation then finds it done.
  if (!gst_init_check(nullptr, nullptr, nullptr)) return;
  GST_DEBUG_CATEGORY_INIT(web_audio_output, "wavecaskwebaudio", 0, "the web-audio graph's output clock");
  // Kept for the life of the process: the hook holds it.
  g_object_new(output_clock_get_type(), nullptr);
}
