/*
 * Encodes 16-bit interleaved samples to FLAC through libFLAC and sends the bytes to an io_channel
 * the caller owns. The factory builds the writer and runs start, which gathers the metadata
 * blocks, configures the encoder and initializes it; write then widens or narrows samples into a
 * reused buffer, and finish closes the stream. libFLAC reaches the channel through static
 * callbacks that get the writer back from their client pointer. Metadata losses are settled during
 * start, so lost() can be asked before finish. I/O errors recorded in the channel take precedence
 * over libFLAC's own state in messages.
 */
#include "flac_writer.h"

#include <FLAC/metadata.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <utility>

#include "chunks.h"

namespace tolvane::cli {

namespace {

using block_ptr = std::unique_ptr<FLAC__StreamMetadata, decltype(&FLAC__metadata_object_delete)>;

// Null when libFLAC cannot allocate; otherwise the deleter travels with the pointer, so a block
// dropped on any path is freed.
block_ptr new_block(FLAC__MetadataType type) {
    return {FLAC__metadata_object_new(type), FLAC__metadata_object_delete};
}

// FLAC's channel order for each channel count (1 to 8) as a mask.
const uint32_t kFlacOrder[] = {0, 0x4, 0x3, 0x7, 0x33, 0x37, 0x3F, 0x70F, 0x63F};

// The entry's memory comes from libFLAC, and the final false means the append takes it over
// instead of copying it, so it must not be freed here after success. A name or value libFLAC
// rejects gives false and adds nothing.
bool add_comment(FLAC__StreamMetadata *vc, const std::string &field, const std::string &value) {
    FLAC__StreamMetadata_VorbisComment_Entry e{};
    return FLAC__metadata_object_vorbiscomment_entry_from_name_value_pair(&e, field.c_str(), value.c_str()) &&
           FLAC__metadata_object_vorbiscomment_append_comment(vc, e, false);
}

class flac_writer final : public encoder {
public:
    flac_writer(std::string path, io_channel &io, bool seekable)
        : path_(std::move(path)), io_(io), seekable_(seekable) {}
    // Runs before the members are destroyed, so the encoder goes while the metadata blocks it
    // points to still exist.
    ~flac_writer() override {
        if (enc_) FLAC__stream_encoder_delete(enc_);
    }
    flac_writer(const flac_writer &) = delete;
    flac_writer &operator=(const flac_writer &) = delete;

    bool start(const SF_INFO &info, const sink_request &r, std::string &error);
    bool write(const int16_t *data, long frames, std::string &error) override;
    bool finish(std::string &error) override;
    [[nodiscard]] std::vector<std::string> lost() const override { return lost_; }
    [[nodiscard]] int64_t frames() const override { return frames_; }

private:
    void add_metadata(const sink_request &r);
    bool fail(const std::string &what, std::string &error) const;

    static FLAC__StreamEncoderWriteStatus on_write(const FLAC__StreamEncoder * /*encoder*/,
                                                   const FLAC__byte buffer[], size_t bytes,
                                                   uint32_t /*samples*/, uint32_t /*frame*/, void *client) {
        auto *w = static_cast<flac_writer *>(client);
        return write_fully(w->io_, buffer, bytes) ? FLAC__STREAM_ENCODER_WRITE_STATUS_OK
                                                  : FLAC__STREAM_ENCODER_WRITE_STATUS_FATAL_ERROR;
    }
    // Seek and tell let libFLAC return to the start at the end of encoding, to fill in the stream
    // header and the seek table.
    static FLAC__StreamEncoderSeekStatus on_seek(const FLAC__StreamEncoder * /*encoder*/, FLAC__uint64 offset,
                                                 void *client) {
        auto *w = static_cast<flac_writer *>(client);
        return lseek(w->io_.fd, static_cast<off_t>(offset), SEEK_SET) < 0
                   ? FLAC__STREAM_ENCODER_SEEK_STATUS_ERROR
                   : FLAC__STREAM_ENCODER_SEEK_STATUS_OK;
    }
    static FLAC__StreamEncoderTellStatus on_tell(const FLAC__StreamEncoder * /*encoder*/,
                                                 FLAC__uint64 *offset, void *client) {
        auto *w = static_cast<flac_writer *>(client);
        const off_t at = lseek(w->io_.fd, 0, SEEK_CUR);
        if (at < 0) return FLAC__STREAM_ENCODER_TELL_STATUS_ERROR;
        *offset = static_cast<FLAC__uint64>(at);
        return FLAC__STREAM_ENCODER_TELL_STATUS_OK;
    }

    std::string path_;
    // Held by reference: the channel must outlive this writer.
    io_channel &io_;
    bool seekable_;
    FLAC__StreamEncoder *enc_ = nullptr;
    std::vector<block_ptr> owned_;                             // our blocks
    std::vector<std::shared_ptr<FLAC__StreamMetadata>> kept_;  // the input's
    // Raw pointers into owned_ and kept_, which keep the blocks alive for as long as the encoder
    // may use them.
    std::vector<FLAC__StreamMetadata *> blocks_;               // what the encoder writes, in order
    std::vector<FLAC__int32> buffer_;
    int channels_ = 0;
    // 0 for 16 bits, 8 for 24 and -8 for 8.
    int shift_ = 0;  // from 16 bits to the output's
    int64_t frames_ = 0;
    std::vector<std::string> lost_;
};

bool flac_writer::fail(const std::string &what, std::string &error) const {
    // The channel's errno says more than libFLAC's general state, so it wins. An empty `what` asks
    // for the encoder's state and therefore needs a non-null enc_.
    error =
        path_ + ": cannot write: " +
        (io_.error      ? reason(io_.error)
         : what.empty() ? std::string(FLAC__StreamEncoderStateString[FLAC__stream_encoder_get_state(enc_)])
                        : what);
    return false;
}

// The input's own blocks when it is FLAC; else its tags, its pictures and
// its channel mask as FLAC holds them.
void flac_writer::add_metadata(const sink_request &r) {
    const metadata &m = r.meta;
    if (m.family == meta_family::flac) {
        for (const flac_meta_block &b : m.flac_blocks) {
            // Shares the input's block instead of copying it, so it stays valid even if the source
            // lets go of it.
            kept_.push_back(b.block);
            blocks_.push_back(b.block.get());
        }
    } else {
        block_ptr vc = new_block(FLAC__METADATA_TYPE_VORBIS_COMMENT);
        bool any = false;
        // add_comment stands left of `||` so that it runs for every tag; the other way round, the
        // first success would skip the rest.
        for (const auto &[field, value] : m.tags) any = add_comment(vc.get(), field, value) || any;
        const uint32_t mask = mask_of_channel_map(m.channel_map);
        // The channel count is checked before it indexes the table. Six channels with mask 0x3F
        // are already in FLAC's order and need no tag, while 0x60F is written as "0x060F".
        if (!m.channel_map.empty() && r.channels <= 8 && mask != kFlacOrder[r.channels] && mask != 0) {
            char text[16];
            (void)std::snprintf(text, sizeof text, "0x%04X", mask);
            any = add_comment(vc.get(), "WAVEFORMATEXTENSIBLE_CHANNEL_MASK", text) || any;
        } else if (!is_default_channel_map(m.channel_map) && mask == 0) {
            lost_.emplace_back("channel map");
        }
        // An empty comment block is left out and freed at the end of this branch. Moving the owner
        // does not move the block, so the pointer stored first stays good.
        if (any) {
            blocks_.push_back(vc.get());
            owned_.push_back(std::move(vc));
        }
        for (const picture &p : m.pictures) {
            std::shared_ptr<FLAC__StreamMetadata> b = flac_picture_block(p);
            if (!b) continue;
            blocks_.push_back(b.get());
            kept_.push_back(std::move(b));
        }
        for (const std::string &n : family_names(m)) lost_.push_back(n);
    }
    if (!m.bext.empty()) lost_.emplace_back("bext chunk");
    // A seek point every 10 seconds, filled in as the frames are written.
    if (seekable_ && r.frames > 0) {
        block_ptr st = new_block(FLAC__METADATA_TYPE_SEEKTABLE);
        // At 44100 Hz the points lie 441000 samples apart. If the table cannot be built, the file
        // is written without one. It goes in front of the other blocks, whose order is unchanged.
        if (st &&
            FLAC__metadata_object_seektable_template_append_spaced_points_by_samples(
                st.get(), static_cast<uint32_t>(r.rate) * 10, static_cast<FLAC__uint64>(r.frames)) &&
            FLAC__metadata_object_seektable_template_sort(st.get(), true)) {
            blocks_.insert(blocks_.begin(), st.get());
            owned_.push_back(std::move(st));
        }
    }
}

bool flac_writer::start(const SF_INFO &info, const sink_request &r, std::string &error) {
    channels_ = info.channels;
    const int subtype = info.format & SF_FORMAT_SUBMASK;
    const int bits = subtype == SF_FORMAT_PCM_S8 ? 8 : subtype == SF_FORMAT_PCM_24 ? 24 : 16;
    shift_ = bits - 16;
    // Everything is set before the init call below, because libFLAC refuses settings once the
    // encoder is initialized.
    enc_ = FLAC__stream_encoder_new();
    if (!enc_) return fail("out of memory", error);
    // libsndfile's level (5) unless --compression gives one.
    const auto level = static_cast<uint32_t>(r.compression < 0 ? 5 : std::lrint(r.compression * 8.0));
    FLAC__stream_encoder_set_channels(enc_, static_cast<uint32_t>(info.channels));
    FLAC__stream_encoder_set_sample_rate(enc_, static_cast<uint32_t>(info.samplerate));
    FLAC__stream_encoder_set_bits_per_sample(enc_, static_cast<uint32_t>(bits));
    // The 0..1 scale maps to levels 0 to 8, rounded: 0.8 gives 6.4, so level 6.
    FLAC__stream_encoder_set_compression_level(enc_, level);
    if (seekable_ && r.frames > 0)
        FLAC__stream_encoder_set_total_samples_estimate(enc_, static_cast<FLAC__uint64>(r.frames));
    add_metadata(r);
    if (!blocks_.empty() &&
        !FLAC__stream_encoder_set_metadata(enc_, blocks_.data(), static_cast<uint32_t>(blocks_.size())))
        return fail("", error);
    // Init already writes the stream's header through on_write, so a full disk can show up here.
    // Without seek and tell, libFLAC cannot go back to complete the header, as on a pipe.
    const FLAC__StreamEncoderInitStatus init = FLAC__stream_encoder_init_stream(
        enc_, on_write, seekable_ ? on_seek : nullptr, seekable_ ? on_tell : nullptr, nullptr, this);
    if (init != FLAC__STREAM_ENCODER_INIT_STATUS_OK)
        return fail(FLAC__StreamEncoderInitStatusString[init], error);
    return true;
}

bool flac_writer::write(const int16_t *data, long frames, std::string &error) {
    const size_t samples = static_cast<size_t>(frames) * static_cast<size_t>(channels_);
    buffer_.resize(samples);
    for (size_t i = 0; i < samples; ++i) {
        // Going to 24 bits, 1000 becomes 256000; it multiplies because left-shifting a negative
        // value is not defined in older C++ standards. Going to 8 bits, the right shift rounds
        // down: 1000 becomes 3 and -1000 becomes -4.
        buffer_[i] = shift_ >= 0 ? FLAC__int32{data[i]} * (1 << shift_) : FLAC__int32{data[i]} >> -shift_;
    }
    if (!FLAC__stream_encoder_process_interleaved(enc_, buffer_.data(), static_cast<uint32_t>(frames)))
        return fail("", error);
    // Counts only frames the encoder accepted.
    frames_ += frames;
    return true;
}

// Samples still held by libFLAC are encoded here, so the last writes can fail at this point. The
// channel's error is checked even when libFLAC reports success.
bool flac_writer::finish(std::string &error) {
    if (!FLAC__stream_encoder_finish(enc_)) return fail("", error);
    return !io_.error || fail("", error);
}

}  // namespace

std::unique_ptr<encoder> open_flac_writer(const std::string &path, io_channel &io, bool seekable,
                                          const SF_INFO &info, const sink_request &r, std::string &error) {
    // The encoder keeps the writer's address as its client pointer; the heap object stays put when
    // the unique_ptr is moved to the caller.
    auto w = std::make_unique<flac_writer>(path, io, seekable);
    if (!w->start(info, r, error)) return nullptr;
    return w;
}

}  // namespace tolvane::cli
