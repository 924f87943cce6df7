; SPDX-License-Identifier: GPL-3.0-or-later
; The boot code of the master boot record that the partition repair writes (bytes 0-439 of
; sector 0; the disk signature, the partition table and 0x55 0xAA follow it on disk).
;
; The BIOS loads sector 0 to 0000:7C00 and jumps there with the boot drive in DL. This code
;   1. moves itself to 0000:0600, so that the partition's boot sector can be loaded at 7C00;
;   2. walks the four table entries in order for the first whose boot indicator has its top
;      bit set; a non-zero indicator without that bit met first means the table is damaged
;      ("Invalid partition table"); with no active entry it hands over to the BIOS's next
;      boot device (INT 18h);
;   3. reads the partition's first sector to 7C00: with the extended read (INT 13h AH=42h,
;      64-bit LBA from the entry's start field) when INT 13h AH=41h says the BIOS has it,
;      else with the CHS read (AH=02h) from the entry's CHS start; five attempts, the disk
;      reset (AH=00h) between them ("Error loading operating system" after the fifth);
;   4. requires 0x55 0xAA at the end of the loaded sector ("Missing operating system");
;   5. where the BIOS offers the TCG interface (INT 1Ah AX=BB00h answers "TCPA"), measures
;      the loaded sector into PCR 8 (AX=BB07h, TCG_CompactHashLogExtendEvent);
;   6. jumps to 0000:7C00 with DL the boot drive and DS:SI pointing at the chosen entry.
; A message is printed through the video BIOS teletype (INT 10h AH=0Eh) and the machine
; then halts.
;
; Assemble: nasm -f bin -o boot_loader.bin boot_loader.asm (exactly 440 bytes).

        cpu 386
        bits 16
        org 0x0600

%define LOAD_ADDR   0x7C00
%define RELOC_ADDR  0x0600
%define TABLE       (RELOC_ADDR + 446)
%define ATTEMPTS    5

start:
        cli
        xor ax, ax
        mov ss, ax
        mov sp, LOAD_ADDR
        mov ds, ax
        mov es, ax
        mov si, LOAD_ADDR
        mov di, RELOC_ADDR
        mov cx, 256
        cld
        rep movsw
        jmp 0x0000:relocated

relocated:
        sti
        mov [boot_drive], dl

        mov bp, TABLE
        mov cx, 4
find_active:
        mov al, [bp]
        test al, al
        js found_active
        jnz invalid_table
        add bp, 16
        loop find_active
        int 0x18                        ; no active partition: next boot device
        jmp halt

found_active:
        mov byte [attempts], ATTEMPTS
read_attempt:
        mov ah, 0x41                    ; extended disk functions present?
        mov bx, 0x55AA
        mov dl, [boot_drive]
        int 0x13
        jc chs_read
        cmp bx, 0xAA55
        jne chs_read
        test cl, 1                      ; bit 0: the packet functions (AH=42h) exist
        jz chs_read

        mov word [dap_count], 1         ; some BIOSes overwrite the count
        mov eax, [bp + 8]               ; the entry's 32-bit start sector
        mov [dap_lba], eax
        mov si, dap
        mov ah, 0x42
        mov dl, [boot_drive]
        int 0x13
        jnc loaded
        jmp read_failed

chs_read:
        mov ax, 0x0201                  ; read one sector
        mov bx, LOAD_ADDR
        mov dl, [boot_drive]
        mov dh, [bp + 1]                ; head
        mov cx, [bp + 2]                ; CL: sector | cylinder bits 8-9, CH: cylinder 0-7
        int 0x13
        jnc loaded

read_failed:
        dec byte [attempts]
        jz load_error
        xor ah, ah                      ; reset the disk system and try again
        mov dl, [boot_drive]
        int 0x13
        jmp read_attempt

loaded:
        cmp word [LOAD_ADDR + 510], 0xAA55
        jne missing_os

        ; Measured boot: only when the BIOS's TCG interface answers.
        push bp
        mov eax, 0xBB00                 ; TCG_StatusCheck
        int 0x1A
        jc no_tpm
        test eax, eax
        jnz no_tpm
        cmp ebx, 0x41504354             ; "TCPA"
        jne no_tpm
        cmp cx, 0x0102                  ; interface version 1.2 or later
        jb no_tpm
        xor ax, ax
        mov es, ax
        mov di, LOAD_ADDR
        mov eax, 0xBB07                 ; TCG_CompactHashLogExtendEvent
        mov ecx, 512
        mov ebx, 0x41504354
        mov edx, 8                      ; PCR 8
        xor esi, esi
        int 0x1A
no_tpm:
        pop bp
        xor ax, ax
        mov ds, ax
        mov es, ax
        mov dl, [boot_drive]
        mov si, bp
        jmp 0x0000:LOAD_ADDR

invalid_table:
        mov si, msg_invalid
        jmp print_and_halt
load_error:
        mov si, msg_load_error
        jmp print_and_halt
missing_os:
        mov si, msg_missing

print_and_halt:
        lodsb
        test al, al
        jz halt
        mov ah, 0x0E
        mov bx, 0x0007
        int 0x10
        jmp print_and_halt

halt:
        hlt
        jmp halt

msg_invalid:    db "Invalid partition table", 0
msg_load_error: db "Error loading operating system", 0
msg_missing:    db "Missing operating system", 0

        align 4
dap:                                    ; disk address packet of INT 13h AH=42h
        db 0x10, 0
dap_count:
        dw 1
        dw LOAD_ADDR, 0x0000            ; buffer offset, segment
dap_lba:
        dd 0, 0

boot_drive:     db 0
attempts:       db 0

%if ($ - $$) > 440
%error "the boot code does not fit in 440 bytes"
%endif
        times 440 - ($ - $$) db 0
