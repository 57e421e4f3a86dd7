#include "show/invitation_text.h"

// Fifteen groups of four rows; a line is at most 18 characters, which fills the screen's width
// at 2x.
const ShortString InvitationLines[InvitationLineCount + 1] = {
    "",
    // 1-4: the event
    "",
    "KARVONIA 96",
    "PARTY DEMOSCENE",
    "",
    // 5-8: when
    "FECHAS:",
    "DIAS 19, 20 Y 21",
    "DE JULIO DE 1996",
    "",
    // 9-12: where
    "LUGAR:",
    "PABELLON LA NAVE",
    "AVDA. DEL RIO 23",
    "ARANJUEZ (MADRID)",
    // 13-16: the competitions
    "",
    "",
    "COMPETICIONES:",
    "",
    // 17-20
    "DEMOS PC",
    "INTROS 64K Y 4K",
    "GRAFICOS",
    "MUSICA MOD Y S3M",
    // 21-28: open day and night
    "",
    "EL LOCAL ESTARA",
    "ABIERTO PARA",
    "",
    "TODOS LOS",
    "PARTICIPANTES",
    "LAS 72 HORAS",
    "",
    // 29-32: the public
    "",
    "ABIERTO AL PUBLICO",
    "CADA DIA 10 A 22H",
    "",
    // 33-36: sleeping
    "",
    "HABRA SALAS PARA",
    "DORMIR A GUSTO",
    "",
    // 37-40: washing
    "PODEIS USAR LOS",
    "SERVICIOS Y LAS",
    "DUCHAS DEL LOCAL",
    "USADLAS, PORFA!",
    // 41-48: what to bring
    "",
    "TRAED VUESTRO",
    "ORDENADOR",
    "",
    "VUESTRAS OBRAS",
    "Y LO ULTIMO QUE",
    "HAYAIS HECHO",
    "PARA LAS COMPOS",
    // 49-52: the fee
    "ENTRADA 3 DIAS:",
    "SOLO 1500 PESETAS!",
    "(COMIDA APARTE)",
    "",
    // 53-56: more to read
    "MAS INFORMACION",
    "EN EL FICHERO",
    "KARVONIA.TXT",
    "",
    // 57-60: and one last thing
    "",
    "SE BUSCA MUSICO...",
    "PREGUNTAD AL CODER",
    "",
};
