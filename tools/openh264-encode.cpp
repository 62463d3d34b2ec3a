// Drives the OpenH264 encoder library to make Baseline CAVLC test streams:
// raw I420 in, Annex B out, fixed QP, one reference picture unless asked.
#include <getopt.h>
#include <wels/codec_api.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

// Encodes raw I420 pictures into an H.264 file through the OpenH264 library. main parses the
// options, opens both files, creates the encoder and passes it the parameters from set_params
// before starting it. encode then reads one picture at a time into a single buffer, has it encoded
// and writes the resulting layers before it reads the next. The settings hold the QP fixed and
// stop the encoder from dropping pictures, so each input picture gives one coded picture or the
// run fails.
struct options {
    int width = 352, height = 288;
    int frames = 0; // 0: until the input ends
    int qp = 26;
    int intra_period = 0; // 0: only the first picture is an I picture
    int deblock = 0;
    int slices = 1;
    int refs = 1;
    int long_term = 0;
    const char *in = "-";
    const char *out = nullptr;
};

void usage(FILE *to, const char *prog)
{
    fprintf(to,
            "Usage: %s [options] -o out.264 [in.yuv]\n"
            "Reads raw I420 pictures (from standard input when no file or '-')\n"
            "and writes an Annex B H.264 Baseline CAVLC stream.\n"
            "  -s, --size WxH         picture size, multiples of 16 (352x288)\n"
            "  -n, --frames N         encode at most N pictures (all)\n"
            "  -q, --qp N             fixed QP, rate control off (26)\n"
            "  -i, --intra-period N   an I picture every N pictures (0: first only)\n"
            "  -d, --deblock on|off   deblocking filter (off)\n"
            "  -l, --slices N         slices per picture (1)\n"
            "  -r, --refs N           reference pictures kept, 1 to 16 (1)\n"
            "  -L, --long-term        long-term reference pictures on\n"
            "  -o, --output FILE      output stream\n"
            "  -h, --help             this text\n",
            prog);
}

// The range is checked while the number is still a long, so the cast cannot cut it. *v changes
// only on success; "30x" fails because *end is the x.
bool parse_int(const char *s, int lo, int hi, int *v)
{
    char *end = nullptr;
    errno = 0;
    long n = strtol(s, &end, 10);
    if (errno || end == s || *end || n < lo || n > hi) return false;
    *v = static_cast<int>(n);
    return true;
}

bool parse_size(const char *s, options *o)
{
    int w = 0, h = 0;
    char tail = 0;
    // The extra %c detects trailing text: "352x288" fills two fields and passes, "352x288p" fills
    // three and "352" only one, and both are refused.
    if (sscanf(s, "%dx%d%c", &w, &h, &tail) != 2) return false;
    // Multiples of 16 are whole macroblocks, so the coded size equals the picture size and
    // set_params can leave cropping off. They also make the chroma sizes in encode exact halves.
    if (w < 16 || h < 16 || w > 4096 || h > 4096 || w % 16 || h % 16) return false;
    o->width = w;
    o->height = h;
    return true;
}

// Returns 0 to go on, otherwise the exit code.
int parse_options(int argc, char **argv, options *o)
{
    static const option longopts[] = {
        {"size", required_argument, nullptr, 's'},   {"frames", required_argument, nullptr, 'n'},
        {"qp", required_argument, nullptr, 'q'},     {"intra-period", required_argument, nullptr, 'i'},
        {"deblock", required_argument, nullptr, 'd'}, {"slices", required_argument, nullptr, 'l'},
        {"refs", required_argument, nullptr, 'r'},   {"long-term", no_argument, nullptr, 'L'},
        {"output", required_argument, nullptr, 'o'}, {"help", no_argument, nullptr, 'h'},
        {nullptr, 0, nullptr, 0}};
    int c;
    while ((c = getopt_long(argc, argv, "s:n:q:i:d:l:r:Lo:h", longopts, nullptr)) != -1) {
        bool ok = true;
        switch (c) {
        case 's': ok = parse_size(optarg, o); break;
        case 'n': ok = parse_int(optarg, 0, 1 << 20, &o->frames); break;
        case 'q': ok = parse_int(optarg, 0, 51, &o->qp); break;
        case 'i': ok = parse_int(optarg, 0, 1 << 20, &o->intra_period); break;
        case 'l': ok = parse_int(optarg, 1, 32, &o->slices); break;
        case 'r': ok = parse_int(optarg, 1, 16, &o->refs); break;
        case 'L': o->long_term = 1; break;
        case 'o': o->out = optarg; break;
        case 'd':
            // Words other than on and off are refused here; the 0 stored for them below does not
            // matter, as the function then returns 2.
            ok = !strcmp(optarg, "on") || !strcmp(optarg, "off");
            o->deblock = !strcmp(optarg, "on");
            break;
        // 0 would mean go on, so help returns -1, which main turns into exit code 0.
        case 'h': usage(stdout, argv[0]); return -1;
        default: ok = false;
        }
        if (!ok) {
            // For '?' getopt_long has printed its own message. For a bad value c is the short
            // letter even if the long form was given, so --size errors name -s.
            if (c != '?') fprintf(stderr, "%s: bad value '%s' for -%c\n", argv[0], optarg, c);
            usage(stderr, argv[0]);
            return 2;
        }
    }
    // One input name is optional and "-" remains the default. Anything after it is an error, and
    // so is a missing -o.
    if (optind < argc) o->in = argv[optind++];
    if (optind < argc || !o->out) {
        usage(stderr, argv[0]);
        return 2;
    }
    return 0;
}

void set_params(ISVCEncoder *enc, const options &o, SEncParamExt *p)
{
    // Fills the whole struct, so it must come before every assignment below.
    enc->GetDefaultParams(p);
    p->iUsageType = CAMERA_VIDEO_REAL_TIME;
    p->iPicWidth = o.width;
    p->iPicHeight = o.height;
    // With rate control off, the QP is pinned in three places: iMinQp, iMaxQp and the layer's
    // iDLayerQp all get the same value.
    p->iRCMode = RC_OFF_MODE;
    p->iTargetBitrate = 0;
    p->fMaxFrameRate = 25;
    p->iTemporalLayerNum = 1;
    p->iSpatialLayerNum = 1;
    p->uiIntraPeriod = static_cast<unsigned>(o.intra_period);
    p->iNumRefFrame = o.refs;
    p->eSpsPpsIdStrategy = CONSTANT_ID;
    p->bPrefixNalAddingCtrl = false;
    p->bEnableSSEI = false;
    p->iEntropyCodingModeFlag = 0;
    // encode treats a skipped picture as an error, so the encoder must not be allowed to skip.
    p->bEnableFrameSkip = false;
    p->iMinQp = o.qp;
    p->iMaxQp = o.qp;
    p->bEnableLongTermReference = o.long_term != 0;
    p->iMultipleThreadIdc = 1; // the same bytes on every run
    p->bUseLoadBalancing = false;
    // The sense is inverted: this field disables the filter, so deblock on gives 0 and off gives
    // 1.
    p->iLoopFilterDisableIdc = o.deblock ? 0 : 1;
    p->bEnableDenoise = false;
    p->bEnableBackgroundDetection = false;
    p->bEnableAdaptiveQuant = false; // keeps the QP fixed within a picture
    p->bEnableFrameCroppingFlag = false;
    p->bEnableSceneChangeDetect = false;
    // The only spatial layer, so its size and frame rate repeat those of the whole stream.
    SSpatialLayerConfig &l = p->sSpatialLayers[0];
    l.iVideoWidth = o.width;
    l.iVideoHeight = o.height;
    l.fFrameRate = 25;
    l.uiProfileIdc = PRO_BASELINE;
    l.iDLayerQp = o.qp;
    l.sSliceArgument.uiSliceMode = o.slices > 1 ? SM_FIXEDSLCNUM_SLICE : SM_SINGLE_SLICE;
    l.sSliceArgument.uiSliceNum = static_cast<unsigned>(o.slices);
}

bool write_layers(const SFrameBSInfo &info, FILE *out)
{
    for (int i = 0; i < info.iLayerNum; i++) {
        const SLayerBSInfo &layer = info.sLayerInfo[i];
        size_t bytes = 0;
        // The NAL units of a layer lie back to back in pBsBuf, so their summed lengths are the
        // size of one write: units of 15, 8 and 500 bytes give 523.
        for (int n = 0; n < layer.iNalCount; n++) bytes += static_cast<size_t>(layer.pNalLengthInByte[n]);
        if (fwrite(layer.pBsBuf, 1, bytes, out) != bytes) return false;
    }
    return true;
}

int encode(ISVCEncoder *enc, const options &o, FILE *in, FILE *out)
{
    const size_t luma = static_cast<size_t>(o.width) * static_cast<size_t>(o.height);
    // Holds one picture, Y then U then V. For 352x288 luma is 101376, the buffer 152064 bytes, U
    // starts at 101376 and V at 126720.
    std::vector<unsigned char> pic(luma * 3 / 2);
    SSourcePicture src{};
    src.iColorFormat = videoFormatI420;
    src.iPicWidth = o.width;
    src.iPicHeight = o.height;
    src.iStride[0] = o.width;
    src.iStride[1] = src.iStride[2] = o.width / 2;
    src.pData[0] = pic.data();
    src.pData[1] = pic.data() + luma;
    src.pData[2] = pic.data() + luma + luma / 4;
    int done = 0;
    while (o.frames == 0 || done < o.frames) {
        size_t got = fread(pic.data(), 1, pic.size(), in);
        // No bytes at a picture boundary is the normal end of input; a partly filled buffer is an
        // error, reported below.
        if (got == 0) break;
        if (got != pic.size()) {
            fprintf(stderr, "openh264-encode: input ends inside picture %d\n", done);
            return 1;
        }
        // Milliseconds at the 25 pictures per second given in set_params: picture 3 gets 120.
        src.uiTimeStamp = done * 40LL;
        SFrameBSInfo info{};
        if (enc->EncodeFrame(&src, &info) != cmResultSuccess) {
            fprintf(stderr, "openh264-encode: encoding picture %d failed\n", done);
            return 1;
        }
        if (info.eFrameType == videoFrameTypeSkip) {
            fprintf(stderr, "openh264-encode: encoder skipped picture %d\n", done);
            return 1;
        }
        if (!write_layers(info, out)) {
            perror("openh264-encode: write");
            return 1;
        }
        // Counted only once its bytes are written, so the messages above name the current picture,
        // counting from 0.
        done++;
    }
    // An empty input fails, so a run that made no pictures does not pass for a success.
    if (done == 0) {
        fprintf(stderr, "openh264-encode: no input pictures\n");
        return 1;
    }
    return 0;
}

} // namespace

int main(int argc, char **argv)
{
    options o;
    int rc = parse_options(argc, argv, &o);
    if (rc) return rc < 0 ? 0 : rc;
    FILE *in = strcmp(o.in, "-") ? fopen(o.in, "rb") : stdin;
    if (!in) {
        perror(o.in);
        return 1;
    }
    FILE *out = fopen(o.out, "wb");
    if (!out) {
        perror(o.out);
        return 1;
    }
    ISVCEncoder *enc = nullptr;
    // The call returns nonzero on failure; the pointer is tested as well before its first use.
    if (WelsCreateSVCEncoder(&enc) || !enc) {
        fprintf(stderr, "openh264-encode: cannot create the encoder\n");
        return 1;
    }
    int level = WELS_LOG_ERROR;
    enc->SetOption(ENCODER_OPTION_TRACE_LEVEL, &level);
    SEncParamExt params;
    set_params(enc, o, &params);
    // The parameters take effect here, so set_params has to run first. On refusal the encoder is
    // destroyed without Uninitialize, as it was never started.
    if (enc->InitializeExt(&params) != cmResultSuccess) {
        fprintf(stderr, "openh264-encode: the encoder refuses these settings\n");
        WelsDestroySVCEncoder(enc);
        return 1;
    }
    int format = videoFormatI420;
    enc->SetOption(ENCODER_OPTION_DATAFORMAT, &format);
    rc = encode(enc, o, in, out);
    enc->Uninitialize();
    WelsDestroySVCEncoder(enc);
    // Closing writes the last buffered bytes and can fail where the writes before did not. The rc
    // test keeps an earlier error's exit code and avoids a second message.
    if (fclose(out) != 0 && rc == 0) {
        perror(o.out);
        rc = 1;
    }
    if (in != stdin) fclose(in);
    return rc;
}
