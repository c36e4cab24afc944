"""What a boot that enters the kernel in HYP mode must leave for it.

The hand-off reaches the kernel through handoff_hyp_vectors, so HVBAR names
that table, in the copy of the image that ran last: the self-moved one when
the image had to move out of the kernel's way (the caller says where that
is). handoff_checks() turns that and the hyp shim's neutral HYP
configuration into checks of the test kernel's report.
"""

HSCTLR_M_C = 0x5  # HYP MMU, data cache
HSCTLR_TE = 1 << 30  # exceptions to HYP mode taken in Thumb state
HDCR_HPMN = 0x1F
SCTLR_CP15BEN = 1 << 5
SCTLR_WXN_UWXN = 3 << 19


def handoff_checks(vectors, shim=True):
    """(what, report key, mask, wanted value) for a kernel entered in HYP mode
    through the handoff_hyp_vectors at vectors. shim: the path ran in
    supervisor mode behind the hyp shim, whose HYP configuration the kernel
    then finds."""
    every = 0xFFFFFFFF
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
