"""What a boot that enters the kernel in HYP mode must leave for it.

The hand-off reaches the kernel through handoff_hyp_vectors, so HVBAR names
that table, in the copy of the image that ran last: the self-moved one when
the image had to move out of the kernel's way. handoff_checks() turns that
and the hyp shim's neutral HYP configuration into checks of the test
kernel's report.
"""

HEAP_BYTES = 0x10000
SECTION_TABLE_BYTES = 0x4000
HSCTLR_M_C = 0x5  # HYP MMU, data cache
HDCR_HPMN = 0x1F
SCTLR_CP15BEN = 1 << 5
SCTLR_WXN_UWXN = 3 << 19


def moved_by(image_base, kernel_dest, kernel_size, symbols):
    """How far the image moved itself before unpacking (0: it stayed)."""
    def run(name):
        return image_base + symbols[name]
    stays = (kernel_dest >= run("stack_top") + HEAP_BYTES + SECTION_TABLE_BYTES
             or kernel_dest + kernel_size <= run("fixup_and_unpack"))
    if stays:
        return 0
    destination = (kernel_dest + kernel_size + 0x900) & ~0xFF
    return destination - (run("check_placement") & ~0x1F)


def handoff_vectors_address(image_base, kernel_dest, kernel_size, symbols):
    return image_base + symbols["handoff_hyp_vectors"] + moved_by(image_base, kernel_dest, kernel_size,
                                                                    symbols)


def handoff_checks(image_base, kernel_dest, kernel_size, symbols, shim=True):
    """(what, report key, mask, wanted value) for a kernel entered in HYP mode.
    shim: the path ran in supervisor mode behind the hyp shim, whose HYP
    configuration the kernel then finds."""
    every = 0xFFFFFFFF
    vectors = handoff_vectors_address(image_base, kernel_dest, kernel_size, symbols)
    checks = [
        ("HYP MMU and data cache off", "hsctlr", HSCTLR_M_C, 0),
        ("HVBAR names handoff_hyp_vectors", "hvbar", every, vectors),
    ]
    if shim:
        checks += [
            ("HCR cleared by the hyp shim", "hcr", every, 0),
            ("HDCR: only HPMN kept", "hdcr", every & ~HDCR_HPMN, 0),
            ("SCTLR CP15BEN set", "sctlr", SCTLR_CP15BEN, SCTLR_CP15BEN),
            ("SCTLR WXN and UWXN clear", "sctlr", SCTLR_WXN_UWXN, 0),
        ]
    return checks
