// Preloaded into vqx by vqx_cli_test.sh: no FFmpeg codec opens, as with a libavcodec
// built without the decoders, so the player's video thread never opens its decoder.
extern "C" int avcodec_open2(void*, const void*, void**) {
    return -22;  // AVERROR(EINVAL)
}
