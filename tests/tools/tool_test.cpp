// tesk-eq end to end: the binary is run on small generated files, and what it writes is held
// against the library driven directly through its API, block for block.

#include <dirent.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <sndfile.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <optional>
#include <regex>
#include <set>
#include <string>
#include <vector>

// Runs the built command-line tool as a child process and judges it by exit code, captured text
// and the files it leaves in a scratch directory. Most tests write small inputs with
// write_audio(), call run(), then read the outputs back and compare them with the library, with a
// table or with figures worked out by hand. The parameterised suites share one shape: a case
// struct, a PrintTo for it, a fixture class, one test body and a table of rows. files() is often
// compared with an exact set, so a stray file fails a test. environ, which POSIX leaves to the
// program to declare, goes to the child that stderr_on_a_terminal() spawns.
extern char **environ;

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support/case_names.h"
#include "tools/tool_fixture.h"

namespace {

using namespace tool_test;
using ::testing::HasSubstr;

// One run of the tool together with the library settings it has to equal. file_format, tool_format
// and stream.format name the same sample type in three vocabularies and must be kept in step by
// hand: SF_FORMAT_PCM_24 goes with "q8_23" and AUDIO_FORMAT_PCM_8_24_BIT.
struct EquivalenceCase {
    const char *name;
    // The libsndfile sample type alone; the test adds SF_FORMAT_WAV to it.
    int file_format;
    const char *tool_format;
    // Used twice: spelled out as options for the tool, and handed whole to library_output(), so
    // both sides work from the same rate, block, device, gains and timed commands.
    Stream stream;
};
// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of its
// struct. Without it a failing case would be printed as raw bytes.
void PrintTo(const EquivalenceCase &c, std::ostream *os) {
    *os << c.name;
}

// A class of its own because TEST_P needs a parameter, while TeskEqTool also serves the TEST_F
// tests, and GoogleTest does not let the two kinds share a suite.
class TeskEqProcessMatchesLibrary : public TeskEqTool,
                                    public ::testing::WithParamInterface<EquivalenceCase> {};

// The library is fed the input as read back from the WAV file, not the generated values, so the
// rounding into the file's sample type is the same on both sides and the results can be compared
// sample by sample.
template <typename Sample>
void check_equivalence(const std::string &in, const std::string &out, const Stream &stream) {
    const std::vector<Sample> input = read_samples<Sample>(in, stream.format);
    const std::vector<Sample> expected = library_output(input, stream);
    SF_INFO info{};
    // This read fills info, so the checks of the channel count and the rate have to follow it.
    const std::vector<Sample> written = read_samples<Sample>(out, stream.format, &info);
    EXPECT_EQ(info.channels, 2);
    EXPECT_EQ(info.samplerate, stream.rate);
    expect_same_samples(written, expected);
}

TEST_P(TeskEqProcessMatchesLibrary, OutputEqualsTheLibraryForTheSameBlocks) {
    const EquivalenceCase &c = GetParam();
    const Stream &stream = c.stream;
    const std::size_t frames = static_cast<std::size_t>(stream.rate);  // one second
    write_audio(path("in.wav"), SF_FORMAT_WAV | c.file_format, 2, stream.rate,
                test_signal(2, stream.rate, frames));

    // The device goes as its number, not as a word such as speaker, so the tool gets the very
    // constant that library_output() gets.
    std::vector<std::string> args{"process",
                                  path("in.wav"),
                                  path("out.wav"),
                                  "--library",
                                  TESK_EQ_LIBRARY_PATH,
                                  "--format",
                                  c.tool_format,
                                  "--block",
                                  std::to_string(stream.block),
                                  "--device",
                                  std::to_string(stream.device),
                                  "--gains",
                                  gains_text(stream.gains)};
    if (stream.accumulate) args.push_back("--accumulate");
    for (const TimedCommand &command : stream.commands) {
        char seconds[32];
        // Seventeen significant digits bring a double back exactly, so the tool can work from the
        // same time as the library side; 0.3 goes out as 0.29999999999999999. The longest such
        // text is 24 characters, which fits the buffer.
        std::snprintf(seconds, sizeof seconds, "%.17g", command.seconds);
        // A pause is a time alone, so the empty gains in its row are not read here. A gain change
        // joins time and gains with a colon into one argument.
        if (command.pause)
            args.insert(args.end(), {"--pause-at", seconds});
        else
            args.insert(args.end(),
                        {"--gains-at", std::string(seconds) + ":" + gains_text(command.gains)});
    }
    const ToolRun result = run(args);
    // Fatal, because after a failed run there is no output worth comparing and the tool's own
    // message says more than a failed read would.
    ASSERT_EQ(result.exit_code, 0) << result.err;

    // Picks the type the samples are compared in. The default branch serves both remaining
    // formats, Q8.23 and full 32-bit, since each sample of either fills an int32_t.
    switch (stream.format) {
        case AUDIO_FORMAT_PCM_FLOAT:
            check_equivalence<float>(path("in.wav"), path("out.wav"), stream);
            break;
        case AUDIO_FORMAT_PCM_16_BIT:
            check_equivalence<int16_t>(path("in.wav"), path("out.wav"), stream);
            break;
        default: check_equivalence<int32_t>(path("in.wav"), path("out.wav"), stream); break;
    }
    // Rounds up, so a part-filled last block counts: 44100 frames in blocks of 1000 give 45, the
    // last with 100 frames of signal, while 48000 in blocks of 480 give exactly 100.
    const std::size_t blocks = (frames + stream.block - 1) / stream.block;
    EXPECT_THAT(result.out,
                HasSubstr("frames:  " + std::to_string(frames) + " in " + std::to_string(blocks) +
                          " blocks of " + std::to_string(stream.block)));
    EXPECT_THAT(result.out, HasSubstr("status:  sid: 0  en: 1"));
    // An exact set, so a temporary file left beside the output fails the test too.
    EXPECT_EQ(files(), (std::set<std::string>{"in.wav", "out.wav"}));
}

// The rows mix rates and blocks so that some streams end in a part-filled block (96000 by 333) and
// others come out even (48000 by 480). Between them they cover all four sample formats, replacing
// and accumulating output, and gain changes and pauses in mid-stream.
INSTANTIATE_TEST_SUITE_P(
    Streams, TeskEqProcessMatchesLibrary,
    ::testing::Values(
        EquivalenceCase{"float_replace_with_gain_change_and_pause",
                        SF_FORMAT_FLOAT,
                        "float",
                        {AUDIO_FORMAT_PCM_FLOAT,
                         48000,
                         256,
                         false,
                         AUDIO_DEVICE_OUT_WIRED_HEADPHONE,
                         kLift,
                         {{0.3, false, kCut}, {0.61, true, {}}}}},
        EquivalenceCase{
            "float_accumulate",
            SF_FORMAT_FLOAT,
            "float",
            {AUDIO_FORMAT_PCM_FLOAT, 48000, 480, true, AUDIO_DEVICE_OUT_WIRED_HEADSET, kLift, {}}},
        EquivalenceCase{"s16_accumulate_speaker_padded_last_block",
                        SF_FORMAT_PCM_16,
                        "s16",
                        {AUDIO_FORMAT_PCM_16_BIT,
                         44100,
                         1000,
                         true,
                         AUDIO_DEVICE_OUT_SPEAKER,
                         kLift,
                         {{0.5, false, kCut}}}},
        EquivalenceCase{"q8_23_replace",
                        SF_FORMAT_PCM_24,
                        "q8_23",
                        {AUDIO_FORMAT_PCM_8_24_BIT,
                         48000,
                         480,
                         false,
                         AUDIO_DEVICE_OUT_WIRED_HEADPHONE,
                         kCut,
                         {{0.25, true, {}}}}},
        EquivalenceCase{
            "s32_replace_96k",
            SF_FORMAT_PCM_32,
            "s32",
            {AUDIO_FORMAT_PCM_32_BIT, 96000, 333, false, AUDIO_DEVICE_OUT_EARPIECE, kLift, {}}}),
    support::PrintedName());

// Every error a user is likely to make: its one-line message, its exit code, and nothing left
// behind in the directory.
struct ErrorCase {
    // Shown for the row when it fails, through the PrintTo below, so it should be unique in the
    // table.
    const char *name;
    std::vector<std::string> args;  // "@name" stands for a file in the scratch directory
    // In the table, 1 goes with a file, directory or library that cannot be used as asked, and 2
    // with a command line, name or value that cannot be right. Wrong contents in a gains file
    // count as 2, a missing gains file as 1.
    int exit_code;
    // A fragment looked for in standard error, not the whole line, so a row need not spell out the
    // scratch directory's path.
    const char *message;
};
// Keeps a failure report to the row's name instead of the bytes of its argument list.
void PrintTo(const ErrorCase &c, std::ostream *os) {
    *os << c.name;
}

// Makes the same set of good, broken and already taken files for each case, so a row can name any
// of them. absent.wav, none.gains and none.so appear in the table as missing files and must not be
// added here.
class TeskEqErrors : public TeskEqTool, public ::testing::WithParamInterface<ErrorCase> {
protected:
    void SetUp() override {
        // Overriding SetUp replaces the base class's, so it has to be called by hand, and before
        // the first use of path().
        TeskEqTool::SetUp();
        // 4800 frames at 48000 Hz are 0.1 s, and the timed rows lean on that: --pause-at 0.5 is
        // past the end, while --enable-at 0.05 is inside the file and so reaches the check on the
        // effect's state.
        write_audio(path("stereo.wav"), SF_FORMAT_WAV | SF_FORMAT_PCM_16, 2, 48000,
                    test_signal(2, 48000, 4800));
        write_audio(path("mono.wav"), SF_FORMAT_WAV | SF_FORMAT_PCM_16, 1, 48000,
                    test_signal(1, 48000, 4800));
        write_audio(path("six.wav"), SF_FORMAT_WAV | SF_FORMAT_PCM_16, 6, 48000,
                    test_signal(6, 48000, 4800));
        write_audio(path("slow.wav"), SF_FORMAT_WAV | SF_FORMAT_PCM_16, 2, 32000,
                    test_signal(2, 32000, 3200));
        // One channel more than the eight the tool takes, so even --downmix cannot help.
        write_audio(path("nine.wav"), SF_FORMAT_WAV | SF_FORMAT_PCM_16, 9, 48000,
                    test_signal(9, 48000, 4800));
        // A fatal failure in SetUp keeps the test body from running, so a case is not judged
        // against a directory that was only half prepared.
        ASSERT_EQ(mkdir(path("dir").c_str(), 0755), 0);
        // Each of these temporary streams closes at its semicolon, so the contents are in the file
        // before the tool is started.
        std::ofstream(path("two.gains")) << "1,2,3,4,5,6,7,8,9,10\n1,2,3,4,5,6,7,8,9,10\n";
        // The comment line and the spaces between the numbers are both accepted, which leaves the
        // count as the only fault: the expected message says "got 9".
        std::ofstream(path("nine.gains")) << "# one short\n1 2 3 4 5 6 7 8 9\n";
        std::ofstream(path("text.wav")) << "this is not audio\n";
        // The contents matter here: the test reads both taken files again after the run, and a
        // refused overwrite must leave them as they were.
        std::ofstream(path("taken.wav")) << "keep me\n";
        std::ofstream(path("taken.csv")) << "keep me\n";
        // Opening the stream is what creates the file; its size stays 0.
        std::ofstream(path("empty.mp3")) << "";
        // A name that promises MP3 over 3000 equal bytes, so the error has to come from the
        // contents and not from the extension.
        std::ofstream(path("garbage.mp3")) << std::string(3000, '\x5a');
        // A WAV header whose rate and byte rate are 0.
        std::string rate0 = read_text(path("stereo.wav"));
        // In a plain WAV header bytes 24 to 27 hold the sampling rate and 28 to 31 the byte rate,
        // so eight zeros clear both. The channel count, at byte 22, keeps its value of 2.
        std::fill_n(rate0.begin() + 24, 8, '\0');
        std::ofstream(path("rate0.wav"), std::ios::binary) << rate0;
        // A relative target is resolved from the link's own directory, so this works whatever the
        // working directory is.
        ASSERT_EQ(symlink("stereo.wav", path("link.wav").c_str()), 0);
        // Two names for one inode. Comparing or resolving paths cannot show that they are the same
        // file; device and inode numbers can.
        ASSERT_EQ(link(path("stereo.wav").c_str(), path("hard.wav").c_str()), 0);
    }

    // "@name" is a file in the scratch directory, "@@name" the same after an '@'; "\\" makes
    // what follows literal.
    std::vector<std::string> expand(const std::vector<std::string> &args) const {
        // The order of the tests below matters, as "@@" also begins with "@" and has to be tried
        // first. "@out.wav" becomes the path of out.wav, "@@two.gains" becomes an '@' followed by
        // the path of two.gains, and a backslash before "@" leaves a bare "@" for the tool.
        std::vector<std::string> expanded;
        for (const std::string &arg : args)
            expanded.push_back(arg.starts_with("\\")   ? arg.substr(1)
                               : arg.starts_with("@@") ? concat({"@", path(arg.substr(2))})
                               : arg.starts_with("@")  ? path(arg.substr(1))
                                                       : arg);
        return expanded;
    }
};

TEST_P(TeskEqErrors, OneLineMessageExitCodeAndNothingWritten) {
    const ErrorCase &c = GetParam();
    // Taken after SetUp has made the inputs, so the later comparison shows just what the tool
    // added or removed.
    const std::set<std::string> before = files();
    const ToolRun result = run(expand(c.args));
    EXPECT_EQ(result.exit_code, c.exit_code) << result.err;
    EXPECT_THAT(result.err, HasSubstr(c.message));
    // Exactly one newline: a usage text or a second message after the error would fail here.
    EXPECT_EQ(std::count(result.err.begin(), result.err.end(), '\n'), 1) << result.err;
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(files(), before);
    // files() compares names alone, so a file overwritten in place would go unnoticed there. Both
    // taken files are read on every row, whatever the row is about.
    EXPECT_EQ(read_text(path("taken.wav")), "keep me\n");
    EXPECT_EQ(read_text(path("taken.csv")), "keep me\n");
}

// One gain for each of the ten bands, valid as it stands; a row that adds ",11" turns it into the
// eleven-gain error.
const std::string kTen = "1,2,3,4,5,6,7,8,9,10";

// "process stereo.wav out.wav" and `options`.
std::vector<std::string> process_stereo(const std::vector<std::string> &options) {
    // The "@" names stay unexpanded here, because the table is built before a test and its scratch
    // directory exist. expand() resolves them when the case runs.
    std::vector<std::string> args{"process", "@stereo.wav", "@out.wav"};
    args.insert(args.end(), options.begin(), options.end());
    return args;
}

// Some rows turn on a detail. A lone "@" stands for the scratch directory itself. 1e39 is finite
// as a double but beyond the largest float, about 3.4e38. 0.01 and 0:00.01 are one moment in two
// notations, and the message gives it as 0.01. The four rows with --force allow overwriting, so
// their refusal has to come from input and output being the same file.
INSTANTIATE_TEST_SUITE_P(
    Cases, TeskEqErrors,
    ::testing::Values(
        ErrorCase{"missing_input",
                  {"process", "@absent.wav", "@out.wav"},
                  1,
                  "absent.wav: No such file or directory"},
        ErrorCase{"input_not_audio",
                  {"process", "@text.wav", "@out.wav"},
                  1,
                  "text.wav: not an audio file libsndfile can read"},
        ErrorCase{"input_is_a_directory", {"process", "@", "@out.wav"}, 1, "is a directory"},
        ErrorCase{"six_channels",
                  {"process", "@six.wav", "@out.wav", "--upmix"},
                  1,
                  "6 channels; the effect needs stereo (2 channels); --downmix mixes them"},
        ErrorCase{"nine_channels",
                  {"process", "@nine.wav", "@out.wav", "--downmix"},
                  1,
                  "9 channels; tesk-eq takes 1 to 8 (--downmix mixes 3 to 8 to stereo)"},
        ErrorCase{"nine_channels_without_downmix",
                  {"process", "@nine.wav", "@out.wav"},
                  1,
                  "9 channels; tesk-eq takes 1 to 8"},
        ErrorCase{"input_empty", {"process", "@empty.mp3", "@out.wav"}, 1, "empty.mp3: is empty"},
        ErrorCase{"input_garbage",
                  {"process", "@garbage.mp3", "@out.wav"},
                  1,
                  "it holds nothing libsndfile recognises as audio"},
        ErrorCase{"input_rate_zero",
                  {"process", "@rate0.wav", "@out.wav"},
                  1,
                  "its header gives a sampling rate or a channel count of 0"},
        ErrorCase{"gains_at_sign_alone", process_stereo({"--gains", "\\@"}), 2,
                  "--gains @: needs a file name after '@'"},
        ErrorCase{"gains_file_is_a_directory", process_stereo({"--gains", "@@dir"}), 1,
                  "dir: it is a directory"},
        ErrorCase{"gains_empty", process_stereo({"--gains", ""}), 2,
                  "--gains needs ten gains in dB separated by commas (31 Hz to 16 kHz), got none"},
        ErrorCase{"effect_rate_below_range",
                  {"process", "@slow.wav", "@out.wav", "--rate", "32000"},
                  2,
                  "--rate must be between 44100 and 96000, got 32000"},
        ErrorCase{"three_output_channels", process_stereo({"--channels", "3"}), 2,
                  "--channels must be between 1 and 2"},
        ErrorCase{
            "output_is_a_directory", {"process", "@stereo.wav", "@dir"}, 1, "dir: is a directory"},
        ErrorCase{"gains_file_missing", process_stereo({"--gains", "@@none.gains"}), 1,
                  "none.gains: No such file or directory"},
        ErrorCase{"gains_file_with_two_sets", process_stereo({"--gains", "@@two.gains"}), 2,
                  "two.gains: needs one line of ten gains, found 2"},
        ErrorCase{"gains_file_with_nine", process_stereo({"--gains", "@@nine.gains"}), 2,
                  "nine.gains needs ten gains in dB separated by commas (31 Hz to 16 kHz), got 9"},
        ErrorCase{"three_gains", process_stereo({"--gains", "1,2,3"}), 2,
                  "--gains needs ten gains in dB separated by commas (31 Hz to 16 kHz), got 3"},
        ErrorCase{"eleven_gains", process_stereo({"--gains", kTen + ",11"}), 2, "got 11"},
        ErrorCase{"nan_gain", process_stereo({"--gains", "0,0,nan,0,0,0,0,0,0,0"}), 2,
                  "--gains: gain 3 ('nan') is not a finite number"},
        ErrorCase{"gain_beyond_float", process_stereo({"--gains", "1e39,0,0,0,0,0,0,0,0,0"}), 2,
                  "gain 1 ('1e39') is not a finite number"},
        ErrorCase{"empty_gain", process_stereo({"--gains", "1,2,,4,5,6,7,8,9,10"}), 2,
                  "gain 3 ('') is not a finite number"},
        ErrorCase{"bad_timed_gains", process_stereo({"--gains-at", "0.01:1,2"}), 2,
                  "--gains-at needs ten gains"},
        ErrorCase{"block_zero", process_stereo({"--block", "0"}), 2,
                  "--block must be between 1 and"},
        ErrorCase{"output_exists",
                  {"process", "@stereo.wav", "@taken.wav"},
                  1,
                  "taken.wav: already exists (use --force to replace it)"},
        ErrorCase{"output_is_the_input",
                  {"process", "@stereo.wav", "@stereo.wav", "--force"},
                  1,
                  "stereo.wav is the input file"},
        ErrorCase{"output_is_the_input_by_another_path",
                  {"process", "@stereo.wav", "@./stereo.wav", "--force"},
                  1,
                  "is the input file"},
        ErrorCase{"output_is_a_symlink_to_the_input",
                  {"process", "@stereo.wav", "@link.wav", "--force"},
                  1,
                  "link.wav is the input file"},
        ErrorCase{"output_is_a_hard_link_to_the_input",
                  {"process", "@hard.wav", "@stereo.wav", "--force"},
                  1,
                  "is the input file"},
        ErrorCase{"output_extension_names_no_container",
                  {"process", "@stereo.wav", "@out.png"},
                  2,
                  "out.png: .png names no container tesk-eq writes"},
        ErrorCase{"output_extension_misspelt",
                  {"process", "@stereo.wav", "@out.flca"},
                  2,
                  ".flca names no container tesk-eq writes"},
        ErrorCase{"output_without_extension",
                  {"process", "@stereo.wav", "@out"},
                  2,
                  "the name has no extension to take a container from"},
        ErrorCase{"generate_extension", {"generate", "@out.txt"}, 2, "give --container NAME"},
        ErrorCase{"pause_after_the_end", process_stereo({"--pause-at", "0.5"}), 2,
                  "--pause-at 0.5: past the end of"},
        ErrorCase{"enable_while_on", process_stereo({"--enable-at", "0.05"}), 2,
                  "--enable-at 0.05: the effect is on then"},
        ErrorCase{"disable_while_off",
                  process_stereo({"--disable-at", "0.01", "--disable-at", "0.02"}), 2,
                  "--disable-at 0.02: the effect is off then"},
        ErrorCase{"switch_twice_at_once",
                  process_stereo({"--disable-at", "0.01", "--enable-at", "0:00.01"}), 2,
                  "--enable-at 0.01: the effect is switched at that time already"},
        ErrorCase{"device_zero", process_stereo({"--device", "0"}), 2,
                  "--device 0 means no device"},
        ErrorCase{"device_unknown", process_stereo({"--device", "radio"}), 2,
                  "--device 'radio' is not speaker, headset, headphone, earpiece"},
        ErrorCase{"format_unknown", process_stereo({"--format", "s24"}), 2,
                  "--format 's24' is not float, s16, q8_23 or s32"},
        ErrorCase{"unknown_option", process_stereo({"--bass"}), 2,
                  "not expected: --bass (see 'tesk-eq process --help')"},
        ErrorCase{"one_file",
                  {"process", "@stereo.wav"},
                  2,
                  "needs an input file IN and an output file OUT"},
        ErrorCase{"sample_type_the_container_cannot_hold",
                  {"process", "@stereo.wav", "@out.flac", "--sample-type", "float"},
                  2,
                  "--sample-type float: FLAC (Free Lossless Audio Codec) files cannot hold it"},
        ErrorCase{"library_missing", process_stereo({"--library", "@none.so"}), 1,
                  "none.so: no such effect library"},
        ErrorCase{"response_extension",
                  {"response", "-o", "@plot.jpg"},
                  2,
                  "the name must end in .png, .svg or .csv"},
        ErrorCase{"response_rate",
                  {"response", "--rate", "32000", "-o", "@plot.png"},
                  2,
                  "--rate 32000: the effect works at 44100 to 96000 Hz and passes audio through "
                  "unchanged"},
        ErrorCase{"response_output_exists",
                  {"response", "-o", "@taken.csv"},
                  1,
                  "taken.csv: already exists (use --force to replace it)"},
        ErrorCase{"response_without_output",
                  {"response", "--gains", kTen},
                  2,
                  "needs an output file: -o FILE"},
        ErrorCase{"generate_exists", {"generate", "@taken.wav"}, 1, "taken.wav: already exists"},
        ErrorCase{"unknown_command", {"equalise"}, 2, "unknown command 'equalise'"}),
    support::PrintedName());

TEST_F(TeskEqTool, RefusesALibraryWithoutTheEffectRecord) {
    write_audio(path("in.wav"), SF_FORMAT_WAV | SF_FORMAT_PCM_16, 2, 48000,
                test_signal(2, 48000, 4800));
    // The test needs a real shared library that is not an audio effect. libsndfile is already
    // loaded, and dladdr gives its file name from the address of one of its functions.
    Dl_info where{};
    // dladdr returns nonzero on success, the reverse of mkdir and link above.
    ASSERT_NE(dladdr(reinterpret_cast<void *>(&sf_open), &where), 0);
    const ToolRun result =
        run({"process", path("in.wav"), path("out.wav"), "--library", where.dli_fname});
    EXPECT_EQ(result.exit_code, 1);
    EXPECT_THAT(result.err, HasSubstr("no AELI record; not an audio effect library"));
    EXPECT_EQ(files(), std::set<std::string>{"in.wav"});
}

// Checks the format actually found in each output file, not what the tool says about it, so a
// wrong container under the right name is caught.
TEST_F(TeskEqTool, TakesTheContainerFromTheNameOrTheOption) {
    write_audio(path("in.aiff"), SF_FORMAT_AIFF | SF_FORMAT_PCM_24, 2, 48000,
                test_signal(2, 48000, 4800));
    // Needs a libsndfile built with MPEG support.
    write_audio(path("in.mp3"), SF_FORMAT_MPEG | SF_FORMAT_MPEG_LAYER_III, 2, 48000,
                test_signal(2, 48000, 4800));
    // note is a fragment looked for in standard error although the run succeeds: the tool may warn
    // and still exit with 0.
    struct Expectation {
        const char *in;
        std::vector<std::string> extra;
        const char *name;
        int format;
        const char *note;
    };
    // With no options the container follows the output's extension and the sample type follows the
    // input, so 24-bit AIFF gives 24-bit FLAC. --container wins over the extension, with a notice
    // when the name says otherwise. A sample type the container cannot hold, as MP3 data in WAV,
    // becomes 24-bit PCM, also with a notice.
    const std::vector<Expectation> cases{
        {"in.aiff", {}, "same.aiff", SF_FORMAT_AIFF | SF_FORMAT_PCM_24, ""},
        {"in.aiff", {}, "other.flac", SF_FORMAT_FLAC | SF_FORMAT_PCM_24, ""},
        {"in.aiff",
         {"--container", "wav", "--sample-type", "float"},
         "named.out",
         SF_FORMAT_WAV | SF_FORMAT_FLOAT,
         ""},
        {"in.aiff",
         {"--container", "wav"},
         "told.flac",
         SF_FORMAT_WAV | SF_FORMAT_PCM_24,
         "told.flac: written as WAV (Microsoft), as --container says, though its name ends in "
         ".flac"},
        {"in.mp3",
         {},
         "decoded.wav",
         SF_FORMAT_WAV | SF_FORMAT_PCM_24,
         "WAV (Microsoft) cannot hold MPEG Layer III; writing Signed 24 bit PCM"},
    };
    // Each row writes to a name of its own, so no run meets the file of an earlier one and --force
    // is not needed.
    for (const Expectation &e : cases) {
        std::vector<std::string> args{"process", path(e.in), path(e.name), "--library",
                                      TESK_EQ_LIBRARY_PATH};
        args.insert(args.end(), e.extra.begin(), e.extra.end());
        const ToolRun result = run(args);
        ASSERT_EQ(result.exit_code, 0) << e.name << ": " << result.err;
        EXPECT_THAT(result.err, HasSubstr(e.note)) << e.name;
        // Zeroed because libsndfile wants the format field to be 0 when it opens a file for
        // reading and has to find the format itself.
        SF_INFO info{};
        SNDFILE *file = sf_open(path(e.name).c_str(), SFM_READ, &info);
        ASSERT_NE(file, nullptr) << e.name;
        sf_close(file);
        // The two masks keep the container and the sample type and drop the byte-order bits.
        EXPECT_EQ(info.format & (SF_FORMAT_TYPEMASK | SF_FORMAT_SUBMASK), e.format) << e.name;
        // MP3 decoding adds the encoder's padding.
        if (std::string(e.in) != "in.mp3") {
            EXPECT_EQ(info.frames, 4800) << e.name;
        }
    }
}

// The dump directory is made with its missing parents.
TEST_F(TeskEqTool, DumpsTheProcessedBlocksIntoTheDumpDirectory) {
    // 4800 frames in blocks of 1000 make five blocks, the last with only 800 frames of signal. The
    // sizes expected below count it in full, 5 * 1000 * 8 = 40000 bytes a file, so the dump has to
    // hold whole blocks.
    write_audio(path("in.wav"), SF_FORMAT_WAV | SF_FORMAT_FLOAT, 2, 48000,
                test_signal(2, 48000, 4800));
    const std::string dumps = path("runs/today/dumps");
    const ToolRun result =
        run({"process", path("in.wav"), path("out.wav"), "--block", "1000", "--gains",
             gains_text(kLift), "--dump-dir", dumps, "--library", TESK_EQ_LIBRARY_PATH});
    ASSERT_EQ(result.exit_code, 0) << result.err;
    DIR *directory = opendir(dumps.c_str());
    ASSERT_NE(directory, nullptr);
    // Keyed by the end of the name from its last underscore, so the part that follows "tesk_eq_"
    // need not be known. This relies on each dumped file having an underscore in its name.
    std::map<std::string, off_t> sizes;
    while (const dirent *entry = readdir(directory)) {
        // The keyword struct is required, since stat is also the name of the function called
        // below.
        struct stat status {};
        const std::string name = entry->d_name;
        if (name != "." && name != ".." && stat((dumps + "/" + name).c_str(), &status) == 0)
            sizes[name.substr(name.rfind('_'))] = status.st_size;
    }
    closedir(directory);
    // Five blocks of 1000 frames, two float channels, in each file.
    EXPECT_EQ(sizes, (std::map<std::string, off_t>{{"_in.pcm", 5 * 1000 * 8},
                                                   {"_out.pcm", 5 * 1000 * 8}}));
    EXPECT_THAT(result.out, HasSubstr("dump:    " + dumps + "/tesk_eq_"));
}

// Response at the band centres, against the band gains and the loudness offsets the equaliser is
// designed to: a designed band reaches its gain at its centre, and the offset lowers everything.
struct CentreCase {
    const char *name;
    const char *gains;
    // Goes to --device as it stands: a word such as headphone, or a mask such as 0x3.
    const char *device;
    int rate;
    int band;             // -1: only the offset is checked
    double bands_db;      // the bands alone at the band's centre
    double offset_db;     // response minus bands, at every centre
    // Applies to the band's own gain and is not read when band is -1; the offset is held to a
    // fixed 0.005 dB.
    double tolerance_db;  // single-precision coefficients
};
void PrintTo(const CentreCase &c, std::ostream *os) {
    *os << c.name;
}

class TeskEqResponseCsv : public TeskEqTool, public ::testing::WithParamInterface<CentreCase> {};

// The members stand in the order of the file's columns, which read_csv() relies on.
struct CsvRow {
    double frequency, response, bands;
};

// Puts the first line into *header, which must not be null, and reads rows until one does not
// parse. End of file, a malformed line and a file that cannot be opened all just end the loop, so
// the caller has to check the number of rows and the last frequency.
std::vector<CsvRow> read_csv(const std::string &path, std::string *header) {
    std::ifstream file(path);
    std::getline(file, *header);
    std::vector<CsvRow> rows;
    CsvRow row{};
    char comma = 0;
    while (file >> row.frequency >> comma >> row.response >> comma >> row.bands)
        rows.push_back(row);
    return rows;
}

TEST_P(TeskEqResponseCsv, HoldsTheBandGainAndTheOffsetAtTheCentres) {
    const CentreCase &c = GetParam();
    const ToolRun result =
        run({"response", "--gains", c.gains, "--device", c.device, "--rate", std::to_string(c.rate),
             "-o", path("r.csv"), "--library", TESK_EQ_LIBRARY_PATH});
    ASSERT_EQ(result.exit_code, 0) << result.err;
    std::string header;
    const std::vector<CsvRow> rows = read_csv(path("r.csv"), &header);
    EXPECT_EQ(header, "frequency_hz,response_db,bands_db");
    // Fatal, because front() and back() below are undefined on an empty vector.
    ASSERT_GT(rows.size(), 100u);
    EXPECT_DOUBLE_EQ(rows.front().frequency, 20.0);
    // The curve has to reach half the sampling rate: 24000 Hz at 48000, 22050 Hz at 44100.
    EXPECT_NEAR(rows.back().frequency, c.rate / 2.0, 1e-6);
    EXPECT_TRUE(std::is_sorted(rows.begin(), rows.end(), [](const CsvRow &a, const CsvRow &b) {
        return a.frequency < b.frequency;
    }));
    // The position in this array is the band number in CentreCase: band 4 is 500 Hz and band 9 is
    // 16000 Hz.
    const int centres[] = {31, 63, 125, 250, 500, 1000, 2000, 4000, 8000, 16000};
    for (const int centre : centres) {
        // Compared exactly, so the file must have a row at each centre itself and not merely near
        // it. Whole numbers of this size are exact in a double.
        const auto row = std::find_if(rows.begin(), rows.end(),
                                      [centre](const CsvRow &r) { return r.frequency == centre; });
        ASSERT_NE(row, rows.end()) << "no row at " << centre << " Hz";
        // Taking the bands away leaves the offset, which must be the same at all ten centres,
        // whichever band the case moves. For band_4_up_6 the response at 500 Hz is 6.0 - 3.107 =
        // 2.893 dB.
        EXPECT_NEAR(row->response - row->bands, c.offset_db, 0.005) << centre << " Hz";
        // The test for -1 comes first, since it keeps centres[] from being indexed below its
        // start.
        if (c.band >= 0 && centre == centres[c.band]) {
            EXPECT_NEAR(row->bands, c.bands_db, c.tolerance_db) << centre << " Hz";
        }
    }
}

// The offset belongs to the gains: 6 dB on band 0 gives -0.812 dB at 96000 Hz on a headset and
// again at 48000 Hz with mask 0x3. As a worked value, 20 log10(0.6993) = -3.107 dB.
INSTANTIATE_TEST_SUITE_P(
    Cases, TeskEqResponseCsv,
    ::testing::Values(
        // Offsets: 20 log10 of the offset gains 0.6993, 0.9107, 0.4663 and 1.
        CentreCase{"band_4_up_6", "0,0,0,0,6,0,0,0,0,0", "headphone", 48000, 4, 6.0, -3.107, 0.01},
        CentreCase{"band_0_up_6", "6,0,0,0,0,0,0,0,0,0", "headset", 96000, 0, 6.0, -0.812, 0.05},
        CentreCase{"all_up_2_offset", "2,2,2,2,2,2,2,2,2,2", "headphone", 48000, -1, 0.0, -6.627,
                   0.0},
        CentreCase{"band_9_up_12_at_44k1", "0,0,0,0,0,0,0,0,0,12", "headphone", 44100, 9, 12.0, 0.0,
                   0.05},
        // On the loudspeaker the 31 and 63 Hz bands are held flat: nothing is left to do.
        CentreCase{"speaker_flattens_the_bass", "6,6,0,0,0,0,0,0,0,0", "speaker", 48000, 0, 0.0,
                   0.0, 1e-9},
        // A mask with the speaker and another device is not the speaker.
        CentreCase{"speaker_and_earpiece_keep_the_bass", "6,0,0,0,0,0,0,0,0,0", "0x3", 48000, 0,
                   6.0, -0.812, 0.05}),
    support::PrintedName());

TEST_F(TeskEqTool, ResponsePlotsArePngAndSvg) {
    ASSERT_EQ(run({"response", "--gains", gains_text(kLift), "-o", path("r.png"), "--library",
                   TESK_EQ_LIBRARY_PATH})
                  .exit_code,
              0);
    ASSERT_EQ(run({"response", "--gains", gains_text(kLift), "-o", path("r.svg"), "--library",
                   TESK_EQ_LIBRARY_PATH})
                  .exit_code,
              0);
    const std::string png = read_text(path("r.png"));
    // The checks below read up to byte 23: 8 bytes of signature, 4 of chunk length, 4 of chunk
    // type, then width and height at 4 each. Fatal, so that none of them runs past the end.
    ASSERT_GT(png.size(), 24u);
    EXPECT_EQ(png.substr(0, 8), "\x89PNG\r\n\x1a\n");
    EXPECT_EQ(png.substr(12, 4), "IHDR");
    // PNG stores numbers with the most significant byte first. The casts keep a byte of 0x80 or
    // more from turning negative where char is signed. The width 1100 is stored as 0, 0, 4, 76,
    // and 4 * 256 + 76 gives it back.
    const auto be32 = [&png](std::size_t at) {
        return (static_cast<unsigned char>(png[at]) << 24) |
               (static_cast<unsigned char>(png[at + 1]) << 16) |
               (static_cast<unsigned char>(png[at + 2]) << 8) |
               static_cast<unsigned char>(png[at + 3]);
    };
    EXPECT_EQ(be32(16), 1100);
    EXPECT_EQ(be32(20), 640);
    EXPECT_GT(png.size(), 10000u);  // a drawn plot, not an empty page
    const std::string svg = read_text(path("r.svg"));
    EXPECT_THAT(svg, HasSubstr("<svg"));
    EXPECT_THAT(svg, HasSubstr("</svg>"));
    EXPECT_EQ(files(), (std::set<std::string>{"r.png", "r.svg"}));
}

TEST_F(TeskEqTool, InfoShowsTheDescriptorAndAFreshStatus) {
    const ToolRun result = run({"info"});  // the library beside the binary
    ASSERT_EQ(result.exit_code, 0) << result.err;
    // The three flag names must spell out the three bits set in 0x00040208, so the number and its
    // decoding are checked together.
    for (const char *expected :
         {"effect:       TESK EQ", "implementor Beta 20260624_0.9",
          "uuid        40050b20-6999-11e0-b0d8-0002a5d5c535", "library interface 3.0",
          "flags       0x00040208", "EFFECT_FLAG_INSERT_FIRST", "EFFECT_FLAG_DEVICE_IND",
          "EFFECT_FLAG_AUDIO_MODE_IND", "status:       Not working!! sid: 0  dev: 0x0"})
        EXPECT_THAT(result.out, HasSubstr(expected));
}

TEST_F(TeskEqTool, GeneratesTheSameStereoExampleEveryTime) {
    ASSERT_EQ(run({"generate", path("a.wav"), "--seconds", "2"}).exit_code, 0);
    ASSERT_EQ(run({"generate", path("b.wav"), "--seconds", "2"}).exit_code, 0);
    // Compares whole files, header included, so a time stamp or an unseeded random value in the
    // output would fail here.
    EXPECT_EQ(read_text(path("a.wav")), read_text(path("b.wav")));
    SF_INFO info{};
    const std::vector<int16_t> samples =
        read_samples<int16_t>(path("a.wav"), AUDIO_FORMAT_PCM_16_BIT, &info);
    EXPECT_EQ(info.channels, 2);
    EXPECT_EQ(info.samplerate, 48000);
    // Two seconds at 48000 Hz.
    EXPECT_EQ(info.frames, 96000);
    int peak = 0;
    double side = 0.0;
    // The samples are interleaved, so each step of two is one frame: left at i, right at i + 1.
    for (std::size_t i = 0; i < samples.size(); i += 2) {
        // The samples are promoted to int before abs, so even -32768 has a positive counterpart.
        peak = std::max({peak, std::abs(samples[i]), std::abs(samples[i + 1])});
        side += std::abs(samples[i] - samples[i + 1]);
    }
    // -3 dB below full scale is a peak of about 23198 out of 32768; the tolerance of 0.01 dB
    // allows roughly 27 steps either way.
    EXPECT_NEAR(20.0 * std::log10(peak / 32768.0), -3.0, 0.01);
    EXPECT_GT(side / info.frames, 100.0);  // panned, not mono in two channels
}

// What the tool writes to standard error when that is a terminal: a pseudo-terminal stands in
// for one.
std::optional<std::string> stderr_on_a_terminal(const std::vector<std::string> &args) {
    // O_NOCTTY keeps the new terminal from becoming the test's own controlling terminal. The other
    // end can be opened by name only after grantpt and unlockpt.
    const int master = posix_openpt(O_RDWR | O_NOCTTY);
    // An empty result means the machine offers no pseudo-terminal, which the progress bar test
    // turns into a skip and not a failure.
    if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) return std::nullopt;
    // Copied at once, because ptsname returns a static buffer that a later call may overwrite.
    const std::string terminal = ptsname(master);
    std::vector<std::string> all{TESK_EQ_TOOL_PATH};
    all.insert(all.end(), args.begin(), args.end());
    // Holds pointers into the strings of all, which must therefore be complete before this is
    // filled and must outlive the spawn. The list has to end in a null pointer.
    std::vector<char *> argv;
    for (std::string &arg : all) argv.push_back(arg.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    // Only standard error is the terminal, so the text read from the master is that stream alone.
    // It is opened in the child: if this process held that end open as well, the read loop would
    // never see the last writer go.
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, terminal.c_str(), O_RDWR, 0);
    pid_t pid = 0;
    // posix_spawn returns 0 on success and an error number otherwise.
    const bool started =
        posix_spawn(&pid, TESK_EQ_TOOL_PATH, &actions, nullptr, argv.data(), environ) == 0;
    posix_spawn_file_actions_destroy(&actions);
    std::string text;
    if (started) {
        // Read until the terminal's last writer has gone (EIO), then collect the child.
        char buffer[4096];
        // Linux reports the end as -1 with EIO and not as 0; the test for a positive count covers
        // both. Reading has to come before waitpid, since a child blocked on a full terminal
        // buffer would never exit.
        for (ssize_t got; (got = read(master, buffer, sizeof buffer)) > 0;) {
            text.append(buffer, static_cast<std::size_t>(got));
        }
        int status = 0;
        waitpid(pid, &status, 0);
    }
    close(master);
    return text;
}

TEST_F(TeskEqTool, ProgressBarOnlyOnATerminalWithTimesAndSpeedThenCleared) {
    // Past the few seconds of audio below which no bar is worth showing.
    write_audio(path("long.wav"), SF_FORMAT_WAV | SF_FORMAT_PCM_16, 2, 48000,
                test_signal(2, 48000, 6 * 48000));
    // --force, because the same command is run three times onto one out.wav.
    const std::vector<std::string> args = {"process", path("long.wav"), path("out.wav"), "--force"};
    const std::optional<std::string> on_terminal = stderr_on_a_terminal(args);
    if (!on_terminal) GTEST_SKIP() << "no pseudo-terminal on this machine";
    const std::string &bar = *on_terminal;
    // One drawing of the bar: a return to the line's start, 24 cells, the percentage, the position
    // in the six seconds of audio, the time taken, the time left ("?" while unknown) and the
    // speed. "[######..................]  25%  0:01 / 0:06  elapsed 0:00  ETA 0:00  40.0× real
    // time" after a carriage return would match.
    const std::regex drawn(
        R"(\r\[[#.]{24}\] +[0-9]+%  0:0[0-6] / 0:06  elapsed 0:[0-9]{2}  ETA (\?|[0-9:]+)  )"
        R"([0-9.]+× real time)");
    EXPECT_TRUE(std::regex_search(bar, drawn)) << bar;
    // The bar is wiped before the summary, so nothing of it is left on the line.
    EXPECT_THAT(bar, HasSubstr("\r\033[K"));

    // The same command with standard error captured by run() instead of sent to a terminal. "ETA"
    // stands for the whole bar, as the pattern above requires it in a drawing.
    const ToolRun to_a_file = run(args);
    EXPECT_EQ(to_a_file.exit_code, 0);
    EXPECT_THAT(to_a_file.err, ::testing::Not(HasSubstr("ETA")));
    std::vector<std::string> quiet = args;
    quiet.push_back("--quiet");
    // --quiet has to win even on a terminal.
    EXPECT_THAT(stderr_on_a_terminal(quiet).value_or(""), ::testing::Not(HasSubstr("ETA")));
}

TEST_F(TeskEqTool, HelpAndVersionForEveryCommand) {
    const ToolRun version = run({"--version"});
    EXPECT_EQ(version.exit_code, 0);
    // MatchesRegex must match the entire text, so nothing but the name, three numbers and a
    // newline may be printed.
    EXPECT_THAT(version.out, ::testing::MatchesRegex("tesk-eq [0-9]+\\.[0-9]+\\.[0-9]+\n"));
    for (const char *command : {"process", "response", "info", "generate"}) {
        const ToolRun help = run({command, "--help"});
        EXPECT_EQ(help.exit_code, 0) << command;
        EXPECT_THAT(help.out, HasSubstr(std::string("Usage: tesk-eq ") + command)) << command;
        // "help process" and "process --help" must print the same text to the byte, so looking for
        // the usage line in one of them is enough.
        const ToolRun help_command = run({"help", command});
        EXPECT_EQ(help_command.exit_code, 0) << command;
        EXPECT_EQ(help_command.out, help.out) << command;
        const ToolRun command_version = run({command, "--version"});
        EXPECT_EQ(command_version.exit_code, 0) << command;
        EXPECT_EQ(command_version.out, version.out) << command;
    }
    // The same exit code as for an unknown command given directly, as in the unknown_command row
    // above.
    EXPECT_EQ(run({"help", "equalise"}).exit_code, 2);
}

}  // namespace
