; SPDX-License-Identifier: GPL-3.0-or-later
; A partition boot sector for the boot test: a complete NTFS boot sector to the partition
; search (OEM name, sector and cluster sizes, total sectors, $MFT place, record size, hidden
; sectors) and, when started, writes a marker line to the first serial port and halts.
        bits 16
        org 0x7C00

        jmp short start
        nop
        db "NTFS    "                   ; OEM name at 3
        dw 512                          ; bytes per sector at 0x0B
        db 8                            ; sectors per cluster at 0x0D: 4 KiB clusters
        times 0x1C - ($ - $$) db 0
        dd 2048                         ; hidden sectors: the partition's start
        times 0x28 - ($ - $$) db 0
        dq 4095                         ; total sectors (the partition has 4096)
        dq 4                            ; $MFT at cluster 4 (0x30)
        dq 255                          ; $MFTMirr at cluster 255 (0x38)
        db 0xF6                         ; 1 KiB file records (0x40)
        times 0x44 - ($ - $$) db 0
        db 1                            ; one cluster per index record (0x44)
        times 0x54 - ($ - $$) db 0

start:
        cli
        xor ax, ax
        mov ds, ax
        ; DL is the boot drive and DS:SI the table entry the boot code chose.
        mov [drive], dl
        mov al, [si]
        mov [entry_flag], al
        mov si, marker
.next:
        lodsb
        test al, al
        jz .done
        call serial_out
        jmp .next
.done:
        mov al, [drive]
        call hex_out
        mov al, ' '
        call serial_out
        mov al, [entry_flag]
        call hex_out
        mov al, 10
        call serial_out
.halt:
        hlt
        jmp .halt

hex_out:                                ; AL as two hex digits
        push ax
        shr al, 4
        call nibble_out
        pop ax
        and al, 0x0F
nibble_out:
        add al, '0'
        cmp al, '9'
        jbe serial_out
        add al, 7
serial_out:                             ; AL to COM1, waiting for the transmitter
        push dx
        push ax
        mov dx, 0x3FD
.wait:
        in al, dx
        test al, 0x20
        jz .wait
        pop ax
        mov dx, 0x3F8
        out dx, al
        pop dx
        ret

marker: db "PELLUCAN-BOOT-MARKER drive=", 0
drive: db 0
entry_flag: db 0
        times 510 - ($ - $$) db 0
        dw 0xAA55
