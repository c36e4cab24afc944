/*
 * The payload of run_decompression_test.cpp, laid out as the image's link
 * lays out kernel_payload: payload_start, the XZ stream, payload_size_word
 * directly behind it (set by the test, at no particular alignment), then
 * payload_end. Beside it the bytes the stream holds, for comparison. The
 * build makes both files (tests/arm/CMakeLists.txt) and names them in
 * DECOMPRESSION_STREAM and DECOMPRESSION_DATA. Writable: the test sets the
 * size word and may damage the stream.
 */
	.section .data.decompression_payload, "aw"
	.global	payload_start, payload_end, expected_start, expected_end

	.balign	4
payload_start:
	.incbin	DECOMPRESSION_STREAM
	.space	4				@ payload_size_word
payload_end:

	.balign	4
expected_start:
	.incbin	DECOMPRESSION_DATA
expected_end:
