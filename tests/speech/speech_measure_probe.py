"""The Whisper runtime's measure of speech over raw recordings, for the table test beside it.

Arguments: the runtime script, the figures the program hands the runtime (JSON), then raw files
of 16 kHz 16-bit little-endian samples. Prints one JSON line for each file: whether it holds
speech, how many milliseconds of it are voiced, and where its speech ends."""

import importlib.util
import json
import sys

import numpy as np


def main() -> int:
    spec = importlib.util.spec_from_file_location("tolvane_whisper_runtime", sys.argv[1])
    runtime = importlib.util.module_from_spec(spec)
    spec.loader.exec_module(runtime)
    runtime.MEASURE = runtime.SpeechMeasure(json.loads(sys.argv[2]))
    frame_milliseconds = 1000 * runtime.MEASURE.frame // runtime.SAMPLE_RATE
    for path in sys.argv[3:]:
        audio = runtime.samples_of(open(path, "rb").read())
        voiced = runtime.MEASURE.voiced(audio)
        print(json.dumps({"speech": runtime.has_speech(audio),
                          "voicedMilliseconds": int(voiced.sum()) * frame_milliseconds,
                          "speechEnd": runtime.speech_end(audio)}), flush=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
