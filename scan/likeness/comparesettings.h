#pragma once

// The comparison settings as the window's controls hold them.
struct CompareSettings
{
    int tolerance = 30; // ScrIro, 0..50
    int step = 10;      // ScrSeido, 1..20
    int threshold = 80; // ScrHantei, 50..100
    int itti = 0;       // ChkItti: 0 unticked, 1 ticked, 2 greyed

    bool exactMatch() const { return itti == 1; }
};
