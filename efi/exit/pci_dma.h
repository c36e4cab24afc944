// Stopping PCI DMA before the stub leaves boot services.
#ifndef QUARN_EFI_PCI_DMA_H
#define QUARN_EFI_PCI_DMA_H

// Through the PCI I/O protocol: disconnects every driver from each PCI
// device on a bus other than 0, except VGA-compatible display controllers
// (class 0x0300), then clears bus mastering on every PCI-to-PCI bridge
// (class 0x0604), bus 0 included. Failures are reported as messages and
// never stop the boot.
void disable_pci_dma();

#endif
