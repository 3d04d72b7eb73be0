/*
 * Runs a private message bus, PipeWire and WirePlumber out of one folder, and plays signals
 * through their graph with a client of its own. start() lays out the folder and the environment,
 * launch() brings up PipeWire, the session manager and the client in that order, and restart()
 * repeats only the launch with other configs. The client mirrors the daemon's objects in a map and
 * turns the asynchronous protocol into plain calls by round trips. For a recording it triggers the
 * graph cycle by cycle, while the stream callbacks report through a shared Take what each cycle
 * did.
 */
#include "pipewire_daemon.hpp"

#include <pipewire/pipewire.h>
#include <spa/debug/types.h>
#include <spa/param/audio/format-utils.h>
#include <spa/param/audio/type-info.h>
#include <spa/pod/parser.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <fstream>
#include <mutex>
#include <thread>

namespace test {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The test's own PipeWire client. Every call takes the thread loop's lock;
// the streams' process callbacks run on the client's data thread.
class PipeWireDaemon::Client {
public:
    // Connects to the daemon at `socket`. A failed connection leaves core_ null, which connected()
    // reports; the other calls need a connected client.
    explicit Client(const fs::path& socket) {
        pw_init(nullptr, nullptr);
        loop_ = pw_thread_loop_new("eq-test", nullptr);
        context_ = pw_context_new(pw_thread_loop_get_loop(loop_), nullptr, 0);
        pw_thread_loop_start(loop_);
        // The loop's thread runs from here on, so everything that touches the connection needs the
        // lock, the constructor included.
        Lock lock(loop_);
        core_ = pw_context_connect(context_, pw_properties_new(PW_KEY_REMOTE_NAME, socket.c_str(), nullptr), 0);
        if (!core_) return;
        pw_core_add_listener(core_, &core_listener_, &core_events, this);
        registry_ = pw_core_get_registry(core_, PW_VERSION_REGISTRY, 0);
        pw_registry_add_listener(registry_, &registry_listener_, &registry_events, this);
        // The registry announces the objects that already exist as events; after this round trip
        // they are in globals_, so the first lookup by name can succeed.
        roundtrip();
    }
    // The loop is stopped first, and without its lock, since stopping joins the thread, which may
    // need the lock to finish. After that no callback can run, and the rest goes from the inside
    // out: registry, connection, context, loop.
    ~Client() {
        pw_thread_loop_stop(loop_);
        if (registry_) pw_proxy_destroy(reinterpret_cast<pw_proxy*>(registry_));
        if (core_) pw_core_disconnect(core_);
        pw_context_destroy(context_);
        pw_thread_loop_destroy(loop_);
        pw_deinit();
    }
    Client(const Client&) = delete;
    Client& operator=(const Client&) = delete;

    bool connected() const { return core_ != nullptr; }

    // Looks the name up, binds a proxy to the node for the length of the call and lets
    // on_node_info and on_node_param fill `read`. Empty when no node has the name or neither event
    // came.
    std::optional<NodeView> node(const std::string& name) {
        Lock lock(loop_);
        roundtrip();
        const auto id = id_of(name);
        if (!id) return std::nullopt;
        auto* proxy =
            static_cast<pw_node*>(pw_registry_bind(registry_, *id, PW_TYPE_INTERFACE_Node, PW_VERSION_NODE, 0));
        NodeRead read;
        spa_hook listener{};
        pw_node_add_listener(proxy, &listener, &node_events, &read);
        // The parameters are only asked for here; the round trip below returns once the answers
        // have been handled. The hook and `read` are locals, so the listener is removed before
        // they go out of scope.
        pw_node_enum_params(proxy, 0, SPA_PARAM_Props, 0, UINT32_MAX, nullptr);
        roundtrip();
        spa_hook_remove(&listener);
        pw_proxy_destroy(reinterpret_cast<pw_proxy*>(proxy));
        return read.view;
    }

    // How many links run (are active) from the node `from` to the node
    // `to`: one per channel, once the session manager has linked them and
    // the daemon has given the ports their buffers.
    std::size_t active_links(const std::string& from, const std::string& to) {
        Lock lock(loop_);
        roundtrip();
        const auto out = id_of(from), in = id_of(to);
        if (!out || !in) return 0;
        // The ids are gathered first because each round trip below gives up the lock while it
        // waits: on_global and on_global_remove may then change globals_, which would break an
        // iteration over it.
        std::vector<std::uint32_t> links;
        for (const auto& [id, global] : globals_)
            if (global.type == PW_TYPE_INTERFACE_Link && global.prop("link.output.node") == std::to_string(*out) &&
                global.prop("link.input.node") == std::to_string(*in))
                links.push_back(id);
        std::size_t active = 0;
        for (const auto id : links) {
            auto* proxy =
                static_cast<pw_link*>(pw_registry_bind(registry_, id, PW_TYPE_INTERFACE_Link, PW_VERSION_LINK, 0));
            // Stays at INIT, and so is not counted, if the link vanished and no info event arrives
            // before the round trip ends.
            pw_link_state state = PW_LINK_STATE_INIT;
            spa_hook listener{};
            pw_link_add_listener(proxy, &listener, &link_events, &state);
            roundtrip();
            spa_hook_remove(&listener);
            pw_proxy_destroy(reinterpret_cast<pw_proxy*>(proxy));
            if (state == PW_LINK_STATE_ACTIVE) ++active;
        }
        return active;
    }

    // Names the nodes that `name` feeds, one entry per link and not per node: a stereo node linked
    // to one sink by both channels gives that sink's name twice. An unknown name gives an empty
    // list.
    std::vector<std::string> linked_from(const std::string& name) {
        Lock lock(loop_);
        roundtrip();
        std::vector<std::string> peers;
        const auto id = id_of(name);
        for (const auto& [link, global] : globals_)
            if (id && global.type == PW_TYPE_INTERFACE_Link && global.prop("link.output.node") == std::to_string(*id))
                for (const auto& [node, other] : globals_)
                    if (std::to_string(node) == global.prop("link.input.node"))
                        peers.push_back(other.prop("node.name"));
        return peers;
    }

    // The recording stream is the graph's driver: each cycle runs only when
    // started here, and only once the one before it has finished.
    std::optional<std::vector<float>> play(const std::string& target, const std::vector<std::string>& positions,
                                           const std::vector<float>& signal, const std::string& recorded,
                                           const std::vector<std::string>& recorded_positions, std::size_t cycles,
                                           const std::function<void(std::size_t)>& before) {
        // Both streams' callbacks hold a pointer to this local, so the streams are destroyed at
        // the end of the method, before it goes out of scope.
        Take take;
        take.signal = signal;
        take.channels = std::uint32_t(positions.size());
        {
            // Held only while the streams are made: the waits below need the loop's thread free to
            // handle state changes and new links.
            Lock lock(loop_);
            take.record = stream("eq-test-record", recorded, recorded_positions, PW_DIRECTION_INPUT,
                                 PW_STREAM_FLAG_DRIVER, &record_events, &take);
            take.play = stream("eq-test-play", target, positions, PW_DIRECTION_OUTPUT, PW_STREAM_FLAG_NONE,
                               &play_events, &take);
        }
        std::optional<std::vector<float>> recording;
        // The session manager links the streams a channel at a time, and a
        // link added while cycles run changes the graph under them: a cycle
        // can then run without the player. So the take waits until every
        // channel of both streams is linked and running; the signal then
        // starts in the first cycle that plays it, so nothing is lost.
        bool ready = false;
        {
            std::unique_lock wait(take.mutex);
            // A timeout is not reported here; the link check and the trial cycles that follow
            // decide whether the take can go on.
            take.finished.wait_for(wait, 10s, [&] { return take.record_state == PW_STREAM_STATE_STREAMING; });
        }
        if (!wait_for([&] {
                return active_links("eq-test-play", target) == positions.size() &&
                       active_links(recorded, "eq-test-record") == recorded_positions.size();
            }))
            ADD_FAILURE() << "the test's streams are not linked, a link per channel, from eq-test-play to " << target
                          << " and from " << recorded << " to eq-test-record";
        // Trial cycles carry silence: while `playing` is false, on_play writes zeros and leaves
        // `fed` at 0. The graph is ready once a single cycle has called each stream exactly once.
        // 500 attempts with pauses of 20 ms make the 10 s.
        for (int attempt = 0; attempt < 500 && !ready; ++attempt) {  // 10 s and more
            ready = cycle(take) && take.plays == 1 && take.records == 1;
            if (!ready) std::this_thread::sleep_for(20ms);
        }
        if (ready) {
            {
                // Drops what the trial cycles recorded, so that the recording's first sample
                // belongs to the first cycle that plays the signal.
                std::lock_guard lock(take.mutex);
                take.recorded.clear();
            }
            // Set between two cycles, so the signal starts at the beginning of a cycle and not
            // partway through a buffer.
            take.playing = true;
            bool whole = true;
            // `before` is called with the cycle's index while no cycle runs, so a change it makes
            // falls between two blocks. Each cycle must then call both streams once with QUANTUM
            // frames; the first that does not ends the take, since a gap or a repeat would shift
            // every later sample.
            for (std::size_t c = 0; c < cycles && whole; ++c) {
                before(c);
                whole = cycle(take) && take.plays == 1 && take.records == 1 && take.frames_played == QUANTUM &&
                        take.frames_recorded == QUANTUM;
                if (!whole)
                    ADD_FAILURE() << "cycle " << c << ": played " << take.plays << " times (" << take.frames_played
                                  << " frames), recorded " << take.records << " times (" << take.frames_recorded
                                  << " frames); running links now: " << active_links("eq-test-play", target) << " into "
                                  << target << ", " << active_links(recorded, "eq-test-record") << " from " << recorded;
            }
            // Only a complete take is returned, as interleaved samples: 3 cycles of 2 channels
            // give 3 * QUANTUM * 2 floats. A broken one leaves the result empty.
            if (whole) recording = take.recorded;
        } else {
            ADD_FAILURE() << "the test's streams were not linked through " << target << " to " << recorded;
        }
        Lock lock(loop_);
        pw_stream_destroy(take.play);
        pw_stream_destroy(take.record);
        return recording;
    }

private:
    // The thread loop's lock for a scope.
    struct Lock {
        // Not to be held when entering Take's mutex wait: the two locks are taken one after the
        // other in cycle(), so that neither thread waits for the other.
        explicit Lock(pw_thread_loop* held) : loop(held) { pw_thread_loop_lock(loop); }
        ~Lock() { pw_thread_loop_unlock(loop); }
        pw_thread_loop* loop;
    };

    // An object as the daemon's registry announced it. Types and properties are kept as text,
    // which is why ids are compared in their decimal form.
    struct Global {
        std::string type;
        std::map<std::string, std::string> props;
        // A missing key reads as an empty string, which equals no id's decimal form, so a caller
        // needs no separate check.
        std::string prop(const std::string& key) const {
            const auto found = props.find(key);
            return found == props.end() ? std::string() : found->second;
        }
    };

    // What node() gathers from the events. The view is made by whichever event comes first, and
    // stays empty if none does.
    struct NodeRead {
        std::optional<NodeView> view;
    };

    // One playing, shared with the streams' callbacks on the data thread.
    struct Take {
        // Interleaved, `channels` samples to a frame; on_play hands them out in this order.
        std::vector<float> signal;
        std::uint32_t channels = 0;
        pw_stream* play = nullptr;
        pw_stream* record = nullptr;
        std::size_t fed = 0;  // samples of the signal played so far
        // Atomic because the test's thread sets it and the data thread reads it without the mutex.
        std::atomic<bool> playing{false};
        std::vector<float> recorded;
        // In the cycle last run:
        int plays = 0, records = 0;
        std::uint32_t frames_played = 0, frames_recorded = 0;
        // Guards what the callbacks report: the recording, the counts of the last cycle,
        // cycles_done and record_state. `fed` needs no guard, as only on_play touches it.
        std::mutex mutex;
        std::condition_variable finished;
        // Only ever grows, so that a waiter can compare it with the value it saw before and cannot
        // miss a cycle that ended early.
        std::uint64_t cycles_done = 0;
        pw_stream_state record_state = PW_STREAM_STATE_UNCONNECTED;
        // The streams link these hooks into their listener lists, so they must stay in place as
        // long as the streams exist.
        spa_hook play_listener{}, record_listener{};
    };

    // Makes one stream and asks for its connection; the caller holds the loop's lock. The links
    // come later, from the session manager, which is why play() waits for them.
    pw_stream* stream(const char* name, const std::string& target, const std::vector<std::string>& positions,
                      spa_direction direction, pw_stream_flags flags, const pw_stream_events* events, Take* take) {
        const std::string quantum = std::to_string(QUANTUM) + "/" + std::to_string(RATE);
        auto* props = pw_properties_new(PW_KEY_NODE_NAME, name, PW_KEY_MEDIA_TYPE, "Audio", PW_KEY_TARGET_OBJECT,
                                        target.c_str(), PW_KEY_NODE_LATENCY, quantum.c_str(), nullptr);
        if (direction == PW_DIRECTION_INPUT) {
            // Lets the stream record from a sink, through its monitor ports, and not just from
            // sources.
            pw_properties_set(props, PW_KEY_STREAM_CAPTURE_SINK, "true");
            pw_properties_set(props, PW_KEY_PRIORITY_DRIVER, "100000");  // above every driver of the daemon's
        }
        // The stream takes over `props`, which must not be freed here.
        pw_stream* s = pw_stream_new(core_, name, props);
        // Added before the stream connects, so that no state change is missed.
        pw_stream_add_listener(s, direction == PW_DIRECTION_INPUT ? &take->record_listener : &take->play_listener,
                               events, take);
        spa_audio_info_raw info{};
        info.format = SPA_AUDIO_FORMAT_F32;
        info.rate = RATE;
        info.channels = std::uint32_t(positions.size());
        // Names such as "FL" are compared with the last part of the table's full type names. A
        // name the table lacks leaves its position at 0, the unknown channel, from the zeroed
        // `info`.
        for (std::size_t c = 0; c < positions.size(); ++c)
            for (const spa_type_info* t = spa_type_audio_channel; t->name; ++t)
                if (positions[c] == spa_debug_type_short_name(t->name)) info.position[c] = t->type;
        // The built format lies inside this buffer and `format` points into it, so the buffer has
        // to last until the connect call has returned.
        std::uint8_t buffer[1024];
        spa_pod_builder builder = SPA_POD_BUILDER_INIT(buffer, sizeof buffer);
        const spa_pod* format = spa_format_audio_raw_build(&builder, SPA_PARAM_EnumFormat, &info);
        // No node id is given: AUTOCONNECT leaves the choice to the session manager, which goes by
        // the target property set above. MAP_BUFFERS makes the buffers' data pointers usable in
        // the callbacks, and RT_PROCESS runs those on the data thread, hence Take's mutex and
        // atomic.
        pw_stream_connect(s, direction, PW_ID_ANY,
                          pw_stream_flags(flags | PW_STREAM_FLAG_AUTOCONNECT | PW_STREAM_FLAG_MAP_BUFFERS |
                                          PW_STREAM_FLAG_RT_PROCESS),
                          &format, 1);
        return s;
    }

    // Starts one cycle and waits for it to finish (a minute at most: on any
    // machine a cycle takes far less, as nothing in it waits for a clock).
    bool cycle(Take& take) {
        std::unique_lock wait(take.mutex);
        // Noted before the trigger, so a cycle that ends before the wait begins still counts: with
        // 7 noted and 8 reached, the wait returns at once.
        const auto before = take.cycles_done;
        take.plays = take.records = 0;
        take.frames_played = take.frames_recorded = 0;
        // Released before the trigger, since the callbacks of the cycle need the mutex to report.
        wait.unlock();
        {
            Lock lock(loop_);
            // False until the daemon has made the recording stream the driver of its graph; play()
            // meets this in its trial cycles and tries again.
            if (!pw_stream_is_driving(take.record) || pw_stream_trigger_process(take.record) < 0) return false;
        }
        wait.lock();
        return take.finished.wait_for(wait, 60s, [&] { return take.cycles_done > before; });
    }

    // Fills one buffer on the data thread. Without a buffer it returns uncounted, so the cycle
    // shows 0 plays and is not taken as whole.
    static void on_play(void* data) {
        auto& take = *static_cast<Take*>(data);
        pw_buffer* b = pw_stream_dequeue_buffer(take.play);
        if (!b) return;
        spa_data& d = b->buffer->datas[0];
        // Bytes per frame, at 4 to a float: 8 for stereo.
        const std::uint32_t stride = 4 * take.channels;
        // A request of 0 means the graph named no size, and QUANTUM stands in. The buffer's room
        // is the upper limit: 8192 bytes of stereo hold 1024 frames.
        const std::uint32_t frames = std::min<std::uint32_t>(d.maxsize / stride,
                                                             b->requested ? std::uint32_t(b->requested) : QUANTUM);
        auto* out = static_cast<float*>(d.data);
        // `fed` advances only while playing. Past the signal's end come zeros, so a take may run
        // longer than the signal to catch what the target still puts out.
        for (std::uint32_t i = 0; i < frames * take.channels; ++i)
            out[i] = take.playing && take.fed < take.signal.size() ? take.signal[take.fed++] : 0.0f;
        d.chunk->offset = 0;
        d.chunk->stride = int(stride);
        d.chunk->size = frames * stride;
        pw_stream_queue_buffer(take.play, b);
        std::lock_guard lock(take.mutex);
        ++take.plays;
        take.frames_played = frames;
    }

    // Appends one buffer to the recording on the data thread; like on_play, it leaves a cycle
    // without a buffer uncounted.
    static void on_record(void* data) {
        auto& take = *static_cast<Take*>(data);
        pw_buffer* b = pw_stream_dequeue_buffer(take.record);
        if (!b) return;
        const spa_data& d = b->buffer->datas[0];
        // The chunk's offset is in bytes, so it is added before the cast to float.
        const auto* in = reinterpret_cast<const float*>(static_cast<const std::uint8_t*>(d.data) + d.chunk->offset);
        std::lock_guard lock(take.mutex);
        take.recorded.insert(take.recorded.end(), in, in + d.chunk->size / sizeof(float));
        ++take.records;
        // A stride of 0 gives 0 frames instead of a division by zero, and play() then rejects the
        // cycle.
        take.frames_recorded = d.chunk->stride ? d.chunk->size / std::uint32_t(d.chunk->stride) : 0;
        // Queued only after the copy: from here the buffer belongs to the stream again and `in`
        // must not be read.
        pw_stream_queue_buffer(take.record, b);
    }

    static void on_record_state(void* data, pw_stream_state, pw_stream_state state, const char*) {
        auto& take = *static_cast<Take*>(data);
        {
            std::lock_guard lock(take.mutex);
            take.record_state = state;
        }
        // Notified with the mutex released, so the woken thread can take it at once.
        take.finished.notify_all();
    }

    // The recording stream drives: its cycle is done when its input came.
    static void on_cycle_done(void* data) {
        auto& take = *static_cast<Take*>(data);
        {
            std::lock_guard lock(take.mutex);
            ++take.cycles_done;
        }
        take.finished.notify_all();
    }

    static void on_node_info(void* data, const pw_node_info* info) {
        auto& read = *static_cast<NodeRead*>(data);
        // Made even where the node has no description, so that node() can tell such a node from
        // one that gave no answer.
        if (!read.view) read.view.emplace();
        if (const char* d = spa_dict_lookup(info->props, PW_KEY_NODE_DESCRIPTION)) read.view->description = d;
    }

    // May be called several times for one node, as a node can hold more than one Props object. A
    // later channel map replaces the earlier one, while controls add up over all the calls.
    static void on_node_param(void* data, int, std::uint32_t id, std::uint32_t, std::uint32_t, const spa_pod* param) {
        auto& read = *static_cast<NodeRead*>(data);
        if (id != SPA_PARAM_Props || !spa_pod_is_object(param)) return;
        if (!read.view) read.view.emplace();
        const spa_pod_prop* prop;
        SPA_POD_OBJECT_FOREACH(reinterpret_cast<const spa_pod_object*>(param), prop) {
            if (prop->key == SPA_PROP_channelMap) {
                std::uint32_t n = 0;
                const auto* ids = static_cast<const std::uint32_t*>(spa_pod_get_array(&prop->value, &n));
                read.view->channels.clear();
                // `ids` is null when the value is not an array, which leaves the channel list
                // empty.
                for (std::uint32_t c = 0; ids && c < n; ++c)
                    read.view->channels.push_back(spa_debug_type_find_short_name(spa_type_audio_channel, ids[c]));
            } else if (prop->key == SPA_PROP_params) {
                // The value is a struct of alternating names and values. The loop reads them in
                // pairs and ends at the first read that fails, which is the normal end of the
                // struct.
                spa_pod_parser parser;
                spa_pod_frame frame;
                spa_pod_parser_pod(&parser, &prop->value);
                if (spa_pod_parser_push_struct(&parser, &frame) < 0) continue;
                const char* name = nullptr;
                spa_pod* value = nullptr;
                while (spa_pod_parser_get_string(&parser, &name) >= 0 && spa_pod_parser_get_pod(&parser, &value) >= 0) {
                    float f = 0.0f;
                    // rfind from position 0 is a starts-with test: "eq:x" passes, "x eq:" does
                    // not. Values that cannot be read as a float are left out.
                    if (std::string(name).rfind("eq:", 0) == 0 && spa_pod_get_float(value, &f) >= 0)
                        read.view->controls.emplace_back(name, f);
                }
            }
        }
    }

    static void on_global(void* data, std::uint32_t id, std::uint32_t, const char* type, std::uint32_t,
                          const spa_dict* props) {
        // Type and properties are copied into strings because the event's pointers last only for
        // the call. Assigning by id replaces any older entry.
        auto& client = *static_cast<Client*>(data);
        Global global{type, {}};
        const spa_dict_item* item;
        spa_dict_for_each(item, props) global.props[item->key] = item->value;
        client.globals_[id] = std::move(global);
    }

    // The daemon reuses ids, so a stale entry could pass for another object.
    static void on_global_remove(void* data, std::uint32_t id) { static_cast<Client*>(data)->globals_.erase(id); }

    static void on_core_done(void* data, std::uint32_t id, int seq) {
        auto& client = *static_cast<Client*>(data);
        // Only the answer to the latest sync counts; done events with other numbers are ignored.
        // The signal wakes roundtrip(), which waits on the loop.
        if (id == PW_ID_CORE && seq == client.pending_) {
            client.pending_ = -1;
            pw_thread_loop_signal(client.loop_, false);
        }
    }

    // Waits, with the lock held, until the daemon has answered everything
    // asked before.
    void roundtrip() {
        // The daemon answers in order, so when this sync's done event comes, the events of earlier
        // requests have been handled. The lock keeps that event from being processed before
        // pending_ holds its number. Waiting releases the lock, so globals_ may differ afterwards,
        // and it must not happen on the loop's own thread, which delivers the answer.
        pending_ = pw_core_sync(core_, PW_ID_CORE, 0);
        while (pending_ != -1) pw_thread_loop_wait(loop_);
    }

    // The caller holds the lock. If several nodes share a name, the lowest id wins, as the map is
    // ordered by id.
    std::optional<std::uint32_t> id_of(const std::string& name) const {
        for (const auto& [id, global] : globals_)
            if (global.type == PW_TYPE_INTERFACE_Node && global.prop("node.name") == name) return id;
        return std::nullopt;
    }

    // The listeners' tables: the events not named are none.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"
    static constexpr pw_core_events core_events{.version = PW_VERSION_CORE_EVENTS, .done = on_core_done};
    static constexpr pw_registry_events registry_events{
        .version = PW_VERSION_REGISTRY_EVENTS, .global = on_global, .global_remove = on_global_remove};
    static void on_link_info(void* data, const pw_link_info* info) { *static_cast<pw_link_state*>(data) = info->state; }
    static constexpr pw_link_events link_events{.version = PW_VERSION_LINK_EVENTS, .info = on_link_info};
    static constexpr pw_node_events node_events{
        .version = PW_VERSION_NODE_EVENTS, .info = on_node_info, .param = on_node_param};
    static constexpr pw_stream_events play_events{.version = PW_VERSION_STREAM_EVENTS, .process = on_play};
    static constexpr pw_stream_events record_events{.version = PW_VERSION_STREAM_EVENTS,
                                                    .state_changed = on_record_state,
                                                    .process = on_record,
                                                    .trigger_done = on_cycle_done};
#pragma GCC diagnostic pop

    pw_thread_loop* loop_ = nullptr;
    pw_context* context_ = nullptr;
    pw_core* core_ = nullptr;
    pw_registry* registry_ = nullptr;
    spa_hook core_listener_{}, registry_listener_{};
    // The number of the sync being waited for, -1 when there is none.
    int pending_ = -1;
    // The daemon's objects by id, written by the loop's thread and read only under its lock.
    std::map<std::uint32_t, Global> globals_;
};

namespace {

// A daemon like a desktop's, but headless: cycles of QUANTUM at RATE, and a
// null sink of `positions` as the only output.
std::string daemon_config(const std::string& positions) {
    // Default, minimum and maximum quantum all get the same value, so the graph cannot settle on
    // another block size; play() rejects any cycle that is not QUANTUM frames long. `positions`
    // goes unquoted into a list, as names separated by spaces.
    const std::string rate = std::to_string(PipeWireDaemon::RATE), quantum = std::to_string(PipeWireDaemon::QUANTUM);
    return "context.properties = {\n"
           "    core.daemon = true\n    core.name = pipewire-0\n    support.dbus = false\n"
           "    default.clock.rate = " +
           rate +
           "\n"
           "    default.clock.quantum = " +
           quantum +
           "\n"
           "    default.clock.min-quantum = " +
           quantum +
           "\n"
           "    default.clock.max-quantum = " +
           quantum +
           "\n"
           "    mem.allow-mlock = false\n}\n"
           "context.spa-libs = {\n"
           "    audio.convert.* = audioconvert/libspa-audioconvert\n    support.* = support/libspa-support\n}\n"
           "context.modules = [\n"
           "    { name = libpipewire-module-protocol-native }\n    { name = libpipewire-module-metadata }\n"
           "    { name = libpipewire-module-spa-node-factory }\n    { name = libpipewire-module-client-node }\n"
           "    { name = libpipewire-module-access }\n    { name = libpipewire-module-adapter }\n"
           "    { name = libpipewire-module-link-factory }\n    { name = libpipewire-module-session-manager }\n"
           "]\n"
           "context.objects = [\n"
           "    { factory = adapter args = { factory.name = support.null-audio-sink node.name = " +
           std::string(PipeWireDaemon::NULL_SINK) +
           "\n"
           "          media.class = Audio/Sink audio.position = [ " +
           positions +
           " ] } }\n"
           "]\n";
}

}  // namespace

PipeWireDaemon::PipeWireDaemon() = default;

// The reverse of the order of launch: the client leaves while its daemon still runs, the session
// manager goes before PipeWire, the bus after both, and the folder with their sockets last.
PipeWireDaemon::~PipeWireDaemon() {
    client_.reset();
    session_.reset();
    pipewire_.reset();
    bus_.reset();
    runtime_.reset();
}

testing::AssertionResult PipeWireDaemon::start(const fs::path& dir, const Setup& setup) {
    // The records of the daemons and of their sockets' folder lie beside
    // the folder, which is emptied.
    dir_ = dir;
    // pids() is derived from dir_, so dir_ has to be set first. Leftovers are dealt with before
    // the folder they may be using is emptied.
    const PidFile pids(this->pids());
    pids.end_left_over();
    // Dropped first on purpose: the assignment alone would make the new folder under the same name
    // while the old object still existed, and destroy the old one afterwards.
    runtime_.reset();
    runtime_ = std::make_unique<RuntimeFolder>(dir.parent_path() / (dir.filename().string() + ".runtime"));
    const fs::path run = runtime_->path();
    // Checked before anything is deleted, so a failure here leaves `dir` as it was.
    if (run.empty()) return testing::AssertionFailure() << "no folder for the daemons' sockets could be made";
    fs::remove_all(dir);
    for (const char* sub : {"conf/pipewire.conf.d", "state/wireplumber", "config", "data"})
        fs::create_directories(dir / sub);
    // PipeWire merges the fragments in this folder into pipewire.conf. They are copied under their
    // bare file names, and copy_file throws when two are the same.
    for (const auto& config : setup.configs) fs::copy_file(config, dir / "conf/pipewire.conf.d" / config.filename());
    std::ofstream(dir / "conf/pipewire.conf") << daemon_config(setup.positions);
    // WirePlumber's saved choice of default sink, written before the launch because it is read at
    // startup.
    if (!setup.default_sink.empty())
        std::ofstream(dir / "state/wireplumber/default-nodes")
            << "[default-nodes]\ndefault.configured.audio.sink=" << setup.default_sink << "\n";
    // Points every runtime, state, config and data folder into the test's own, so that neither the
    // daemons nor the bus mix with the session of the user who runs the tests.
    env_ = {{"XDG_RUNTIME_DIR", run.string()},
            {"PIPEWIRE_RUNTIME_DIR", run.string()},
            {"XDG_STATE_HOME", (dir / "state").string()},
            {"XDG_CONFIG_HOME", (dir / "config").string()},
            {"XDG_DATA_HOME", (dir / "data").string()},
            {"DBUS_SESSION_BUS_ADDRESS", "unix:path=" + (run / "bus").string()},
            {"LV2_PATH", setup.lv2_path}};
    log_ = dir / "daemons.log";
    // With --nofork the process started here stays the bus itself, so it can be followed and ended
    // through bus_.
    bus_ = std::make_unique<Process>(std::vector<std::string>{"dbus-daemon", "--session", "--nofork", "--nopidfile",
                                                              "--address=" + env_["DBUS_SESSION_BUS_ADDRESS"]},
                                     env_, log_);
    pids.add(*bus_);
    if (!bus_->started()) return testing::AssertionFailure() << "dbus-daemon could not be started";
    return launch();
}

// Needs an earlier start(), whose environment and runtime folder it uses again. The bus keeps
// running, and pipewire.conf and WirePlumber's state stay; only the config fragments are replaced.
testing::AssertionResult PipeWireDaemon::restart(const std::vector<fs::path>& configs) {
    client_.reset();
    session_.reset();
    pipewire_.reset();
    fs::remove_all(dir_ / "conf/pipewire.conf.d");
    fs::create_directories(dir_ / "conf/pipewire.conf.d");
    for (const auto& config : configs) fs::copy_file(config, dir_ / "conf/pipewire.conf.d" / config.filename());
    return launch();
}

// Beside the folder, not in it, so that emptying the folder keeps the record: for a folder "run/a"
// it is "run/a.pids".
fs::path PipeWireDaemon::pids() const { return dir_.parent_path() / (dir_.filename().string() + ".pids"); }

testing::AssertionResult PipeWireDaemon::launch() {
    const PidFile pids(this->pids());
    const fs::path run = runtime_->path();
    auto daemon_env = env_;
    // Set for PipeWire alone; WirePlumber below gets env_ without it.
    daemon_env["PIPEWIRE_CONFIG_DIR"] = (dir_ / "conf").string();
    pipewire_ = std::make_unique<Process>(std::vector<std::string>{"pipewire"}, daemon_env, log_);
    pids.add(*pipewire_);
    if (!pipewire_->started()) return testing::AssertionFailure() << "pipewire could not be started";
    // The wait also ends when the process does, so a daemon that rejects its config fails at once
    // instead of after the time limit. The second check then tells an exit from a socket that
    // appeared.
    if (!wait_for([&] { return fs::exists(run / "pipewire-0") || !pipewire_->running(); }) || !pipewire_->running())
        return testing::AssertionFailure() << "PipeWire did not start:\n" << log();
    // Started only now because it is itself a client of the socket awaited above.
    session_ = std::make_unique<Process>(std::vector<std::string>{"wireplumber"}, env_, log_);
    pids.add(*session_);
    if (!session_->started()) return testing::AssertionFailure() << "wireplumber could not be started";
    client_ = std::make_unique<Client>(run / "pipewire-0");
    if (!client_->connected()) return testing::AssertionFailure() << "the test's client did not connect";
    bool sink = false;
    // The socket exists before the configured objects can be counted on, so the null sink is
    // awaited separately. `sink` keeps the last answer, since the wait also ends when PipeWire
    // does.
    if (!wait_for([&] { return (sink = client_->node(NULL_SINK).has_value()) || !pipewire_->running(); }) || !sink)
        return testing::AssertionFailure()
               << (pipewire_->running() ? "no null sink" : "PipeWire ended before its null sink appeared") << ":\n"
               << log();
    return testing::AssertionSuccess();
}

bool PipeWireDaemon::running() { return pipewire_ && pipewire_->running(); }

// All the processes write to this one file, so their messages are mixed. A file that cannot be
// opened gives an empty string.
std::string PipeWireDaemon::log() const {
    std::ifstream file(log_);
    return {std::istreambuf_iterator<char>(file), {}};
}

// This and the two calls below go straight to client_, so they need a start() or restart() that
// succeeded.
std::optional<PipeWireDaemon::NodeView> PipeWireDaemon::node(const std::string& name) { return client_->node(name); }

std::vector<std::string> PipeWireDaemon::linked_from(const std::string& name) { return client_->linked_from(name); }

std::optional<std::vector<float>> PipeWireDaemon::play(const std::string& target,
                                                       const std::vector<std::string>& positions,
                                                       const std::vector<float>& signal, const std::string& recorded,
                                                       const std::vector<std::string>& recorded_positions,
                                                       std::size_t cycles,
                                                       const std::function<void(std::size_t)>& before) {
    return client_->play(target, positions, signal, recorded, recorded_positions, cycles, before);
}

}  // namespace test
