/*
 * Enciphers and deciphers 8-byte blocks, digests and authenticates data, converts bytes to and
 * from base64 text, and produces GUID strings. A Blowfish context must pass through BlowfishInit
 * before any other use; the buffer functions then go through one block loop, which carries the
 * chaining value from block to block in the context. MD5 runs in the order init, any number of
 * updates, final, and the HMAC code is built from two such runs. The base64 coders hold incomplete
 * groups in a caller-owned state, so input can arrive in pieces and a finish call flushes the
 * rest. The only shared data are constant tables.
 */
#include "base/crypto.h"

#include <platform/guid.h>

#include <cstring>

#include "base/heap.h"

namespace {

// Initial Blowfish subkeys: the fractional hexadecimal digits of pi.
const DWORD kInitP[18] = {
    0x243F6A88U, 0x85A308D3U, 0x13198A2EU, 0x03707344U, 0xA4093822U, 0x299F31D0U, 0x082EFA98U, 0xEC4E6C89U, 0x452821E6U,
    0x38D01377U, 0xBE5466CFU, 0x34E90C6CU, 0xC0AC29B7U, 0xC97C50DDU, 0x3F84D5B5U, 0xB5470917U, 0x9216D5D9U, 0x8979FB1BU,
};

// One box for each byte of the word that F looks up. BlowfishInit copies these words into the
// context and changes only the copy, so every key schedule starts from the same values. Both sides
// of an exchange need identical tables, as a single changed word alters the ciphertext.
const DWORD kInitS[4][256] = {
    {
        0xD1310BA6U, 0x98DFB5ACU, 0x2FFD72DBU, 0xD01ADFB7U, 0xB8E1AFEDU, 0x6A267E96U, 0xBA7C9045U, 0xF12C7F99U,
        0x24A19947U, 0xB3916CF7U, 0x0801F2E2U, 0x858EFC16U, 0x636920D8U, 0x71574E69U, 0xA458FEA3U, 0xF4933D7EU,
        0x0D95748FU, 0x728EB658U, 0x718BCD58U, 0x82154AEEU, 0x7B54A41DU, 0xC25A59B5U, 0x9C30D539U, 0x2AF26013U,
        0xC5D1B023U, 0x286085F0U, 0xCA417918U, 0xB8DB38EFU, 0x8E79DCB0U, 0x603A180EU, 0x6C9E0E8BU, 0xB01E8A3EU,
        0xD71577C1U, 0xBD314B27U, 0x78AF2FDAU, 0x55605C60U, 0xE65525F3U, 0xAA55AB94U, 0x57489862U, 0x63E81440U,
        0x55CA396AU, 0x2AAB10B6U, 0xB4CC5C34U, 0x1141E8CEU, 0xA15486AFU, 0x7C72E993U, 0xB3EE1411U, 0x636FBC2AU,
        0x2BA9C55DU, 0x741831F6U, 0xCE5C3E16U, 0x9B87931EU, 0xAFD6BA33U, 0x6C24CF5CU, 0x7A325381U, 0x28958677U,
        0x3B8F4898U, 0x6B4BB9AFU, 0xC4BFE81BU, 0x66282193U, 0x61D809CCU, 0xFB21A991U, 0x487CAC60U, 0x5DEC8032U,
        0xEF845D5DU, 0xE98575B1U, 0xDC262302U, 0xEB651B88U, 0x23893E81U, 0xD396ACC5U, 0x0F6D6FF3U, 0x83F44239U,
        0x2E0B4482U, 0xA4842004U, 0x69C8F04AU, 0x9E1F9B5EU, 0x21C66842U, 0xF6E96C9AU, 0x670C9C61U, 0xABD388F0U,
        0x6A51A0D2U, 0xD8542F68U, 0x960FA728U, 0xAB5133A3U, 0x6EEF0B6CU, 0x137A3BE4U, 0xBA3BF050U, 0x7EFB2A98U,
        0xA1F1651DU, 0x39AF0176U, 0x66CA593EU, 0x82430E88U, 0x8CEE8619U, 0x456F9FB4U, 0x7D84A5C3U, 0x3B8B5EBEU,
        0xE06F75D8U, 0x85C12073U, 0x401A449FU, 0x56C16AA6U, 0x4ED3AA62U, 0x363F7706U, 0x1BFEDF72U, 0x429B023DU,
        0x37D0D724U, 0xD00A1248U, 0xDB0FEAD3U, 0x49F1C09BU, 0x075372C9U, 0x80991B7BU, 0x25D479D8U, 0xF6E8DEF7U,
        0xE3FE501AU, 0xB6794C3BU, 0x976CE0BDU, 0x04C006BAU, 0xC1A94FB6U, 0x409F60C4U, 0x5E5C9EC2U, 0x196A2463U,
        0x68FB6FAFU, 0x3E6C53B5U, 0x1339B2EBU, 0x3B52EC6FU, 0x6DFC511FU, 0x9B30952CU, 0xCC814544U, 0xAF5EBD09U,
        0xBEE3D004U, 0xDE334AFDU, 0x660F2807U, 0x192E4BB3U, 0xC0CBA857U, 0x45C8740FU, 0xD20B5F39U, 0xB9D3FBDBU,
        0x5579C0BDU, 0x1A60320AU, 0xD6A100C6U, 0x402C7279U, 0x679F25FEU, 0xFB1FA3CCU, 0x8EA5E9F8U, 0xDB3222F8U,
        0x3C7516DFU, 0xFD616B15U, 0x2F501EC8U, 0xAD0552ABU, 0x323DB5FAU, 0xFD238760U, 0x53317B48U, 0x3E00DF82U,
        0x9E5C57BBU, 0xCA6F8CA0U, 0x1A87562EU, 0xDF1769DBU, 0xD542A8F6U, 0x287EFFC3U, 0xAC6732C6U, 0x8C4F5573U,
        0x695B27B0U, 0xBBCA58C8U, 0xE1FFA35DU, 0xB8F011A0U, 0x10FA3D98U, 0xFD2183B8U, 0x4AFCB56CU, 0x2DD1D35BU,
        0x9A53E479U, 0xB6F84565U, 0xD28E49BCU, 0x4BFB9790U, 0xE1DDF2DAU, 0xA4CB7E33U, 0x62FB1341U, 0xCEE4C6E8U,
        0xEF20CADAU, 0x36774C01U, 0xD07E9EFEU, 0x2BF11FB4U, 0x95DBDA4DU, 0xAE909198U, 0xEAAD8E71U, 0x6B93D5A0U,
        0xD08ED1D0U, 0xAFC725E0U, 0x8E3C5B2FU, 0x8E7594B7U, 0x8FF6E2FBU, 0xF2122B64U, 0x8888B812U, 0x900DF01CU,
        0x4FAD5EA0U, 0x688FC31CU, 0xD1CFF191U, 0xB3A8C1ADU, 0x2F2F2218U, 0xBE0E1777U, 0xEA752DFEU, 0x8B021FA1U,
        0xE5A0CC0FU, 0xB56F74E8U, 0x18ACF3D6U, 0xCE89E299U, 0xB4A84FE0U, 0xFD13E0B7U, 0x7CC43B81U, 0xD2ADA8D9U,
        0x165FA266U, 0x80957705U, 0x93CC7314U, 0x211A1477U, 0xE6AD2065U, 0x77B5FA86U, 0xC75442F5U, 0xFB9D35CFU,
        0xEBCDAF0CU, 0x7B3E89A0U, 0xD6411BD3U, 0xAE1E7E49U, 0x00250E2DU, 0x2071B35EU, 0x226800BBU, 0x57B8E0AFU,
        0x2464369BU, 0xF009B91EU, 0x5563911DU, 0x59DFA6AAU, 0x78C14389U, 0xD95A537FU, 0x207D5BA2U, 0x02E5B9C5U,
        0x83260376U, 0x6295CFA9U, 0x11C81968U, 0x4E734A41U, 0xB3472DCAU, 0x7B14A94AU, 0x1B510052U, 0x9A532915U,
        0xD60F573FU, 0xBC9BC6E4U, 0x2B60A476U, 0x81E67400U, 0x08BA6FB5U, 0x571BE91FU, 0xF296EC6BU, 0x2A0DD915U,
        0xB6636521U, 0xE7B9F9B6U, 0xFF34052EU, 0xC5855664U, 0x53B02D5DU, 0xA99F8FA1U, 0x08BA4799U, 0x6E85076AU,
    },
    {
        0x4B7A70E9U, 0xB5B32944U, 0xDB75092EU, 0xC4192623U, 0xAD6EA6B0U, 0x49A7DF7DU, 0x9CEE60B8U, 0x8FEDB266U,
        0xECAA8C71U, 0x699A17FFU, 0x5664526CU, 0xC2B19EE1U, 0x193602A5U, 0x75094C29U, 0xA0591340U, 0xE4183A3EU,
        0x3F54989AU, 0x5B429D65U, 0x6B8FE4D6U, 0x99F73FD6U, 0xA1D29C07U, 0xEFE830F5U, 0x4D2D38E6U, 0xF0255DC1U,
        0x4CDD2086U, 0x8470EB26U, 0x6382E9C6U, 0x021ECC5EU, 0x09686B3FU, 0x3EBAEFC9U, 0x3C971814U, 0x6B6A70A1U,
        0x687F3584U, 0x52A0E286U, 0xB79C5305U, 0xAA500737U, 0x3E07841CU, 0x7FDEAE5CU, 0x8E7D44ECU, 0x5716F2B8U,
        0xB03ADA37U, 0xF0500C0DU, 0xF01C1F04U, 0x0200B3FFU, 0xAE0CF51AU, 0x3CB574B2U, 0x25837A58U, 0xDC0921BDU,
        0xD19113F9U, 0x7CA92FF6U, 0x94324773U, 0x22F54701U, 0x3AE5E581U, 0x37C2DADCU, 0xC8B57634U, 0x9AF3DDA7U,
        0xA9446146U, 0x0FD0030EU, 0xECC8C73EU, 0xA4751E41U, 0xE238CD99U, 0x3BEA0E2FU, 0x3280BBA1U, 0x183EB331U,
        0x4E548B38U, 0x4F6DB908U, 0x6F420D03U, 0xF60A04BFU, 0x2CB81290U, 0x24977C79U, 0x5679B072U, 0xBCAF89AFU,
        0xDE9A771FU, 0xD9930810U, 0xB38BAE12U, 0xDCCF3F2EU, 0x5512721FU, 0x2E6B7124U, 0x501ADDE6U, 0x9F84CD87U,
        0x7A584718U, 0x7408DA17U, 0xBC9F9ABCU, 0xE94B7D8CU, 0xEC7AEC3AU, 0xDB851DFAU, 0x63094366U, 0xC464C3D2U,
        0xEF1C1847U, 0x3215D908U, 0xDD433B37U, 0x24C2BA16U, 0x12A14D43U, 0x2A65C451U, 0x50940002U, 0x133AE4DDU,
        0x71DFF89EU, 0x10314E55U, 0x81AC77D6U, 0x5F11199BU, 0x043556F1U, 0xD7A3C76BU, 0x3C11183BU, 0x5924A509U,
        0xF28FE6EDU, 0x97F1FBFAU, 0x9EBABF2CU, 0x1E153C6EU, 0x86E34570U, 0xEAE96FB1U, 0x860E5E0AU, 0x5A3E2AB3U,
        0x771FE71CU, 0x4E3D06FAU, 0x2965DCB9U, 0x99E71D0FU, 0x803E89D6U, 0x5266C825U, 0x2E4CC978U, 0x9C10B36AU,
        0xC6150EBAU, 0x94E2EA78U, 0xA5FC3C53U, 0x1E0A2DF4U, 0xF2F74EA7U, 0x361D2B3DU, 0x1939260FU, 0x19C27960U,
        0x5223A708U, 0xF71312B6U, 0xEBADFE6EU, 0xEAC31F66U, 0xE3BC4595U, 0xA67BC883U, 0xB17F37D1U, 0x018CFF28U,
        0xC332DDEFU, 0xBE6C5AA5U, 0x65582185U, 0x68AB9802U, 0xEECEA50FU, 0xDB2F953BU, 0x2AEF7DADU, 0x5B6E2F84U,
        0x1521B628U, 0x29076170U, 0xECDD4775U, 0x619F1510U, 0x13CCA830U, 0xEB61BD96U, 0x0334FE1EU, 0xAA0363CFU,
        0xB5735C90U, 0x4C70A239U, 0xD59E9E0BU, 0xCBAADE14U, 0xEECC86BCU, 0x60622CA7U, 0x9CAB5CABU, 0xB2F3846EU,
        0x648B1EAFU, 0x19BDF0CAU, 0xA02369B9U, 0x655ABB50U, 0x40685A32U, 0x3C2AB4B3U, 0x319EE9D5U, 0xC021B8F7U,
        0x9B540B19U, 0x875FA099U, 0x95F7997EU, 0x623D7DA8U, 0xF837889AU, 0x97E32D77U, 0x11ED935FU, 0x16681281U,
        0x0E358829U, 0xC7E61FD6U, 0x96DEDFA1U, 0x7858BA99U, 0x57F584A5U, 0x1B227263U, 0x9B83C3FFU, 0x1AC24696U,
        0xCDB30AEBU, 0x532E3054U, 0x8FD948E4U, 0x6DBC3128U, 0x58EBF2EFU, 0x34C6FFEAU, 0xFE28ED61U, 0xEE7C3C73U,
        0x5D4A14D9U, 0xE864B7E3U, 0x42105D14U, 0x203E13E0U, 0x45EEE2B6U, 0xA3AAABEAU, 0xDB6C4F15U, 0xFACB4FD0U,
        0xC742F442U, 0xEF6ABBB5U, 0x654F3B1DU, 0x41CD2105U, 0xD81E799EU, 0x86854DC7U, 0xE44B476AU, 0x3D816250U,
        0xCF62A1F2U, 0x5B8D2646U, 0xFC8883A0U, 0xC1C7B6A3U, 0x7F1524C3U, 0x69CB7492U, 0x47848A0BU, 0x5692B285U,
        0x095BBF00U, 0xAD19489DU, 0x1462B174U, 0x23820E00U, 0x58428D2AU, 0x0C55F5EAU, 0x1DADF43EU, 0x233F7061U,
        0x3372F092U, 0x8D937E41U, 0xD65FECF1U, 0x6C223BDBU, 0x7CDE3759U, 0xCBEE7460U, 0x4085F2A7U, 0xCE77326EU,
        0xA6078084U, 0x19F8509EU, 0xE8EFD855U, 0x61D99735U, 0xA969A7AAU, 0xC50C06C2U, 0x5A04ABFCU, 0x800BCADCU,
        0x9E447A2EU, 0xC3453484U, 0xFDD56705U, 0x0E1E9EC9U, 0xDB73DBD3U, 0x105588CDU, 0x675FDA79U, 0xE3674340U,
        0xC5C43465U, 0x713E38D8U, 0x3D28F89EU, 0xF16DFF20U, 0x153E21E7U, 0x8FB03D4AU, 0xE6E39F2BU, 0xDB83ADF7U,
    },
    {
        0xE93D5A68U, 0x948140F7U, 0xF64C261CU, 0x94692934U, 0x411520F7U, 0x7602D4F7U, 0xBCF46B2EU, 0xD4A20068U,
        0xD4082471U, 0x3320F46AU, 0x43B7D4B7U, 0x500061AFU, 0x1E39F62EU, 0x97244546U, 0x14214F74U, 0xBF8B8840U,
        0x4D95FC1DU, 0x96B591AFU, 0x70F4DDD3U, 0x66A02F45U, 0xBFBC09ECU, 0x03BD9785U, 0x7FAC6DD0U, 0x31CB8504U,
        0x96EB27B3U, 0x55FD3941U, 0xDA2547E6U, 0xABCA0A9AU, 0x28507825U, 0x530429F4U, 0x0A2C86DAU, 0xE9B66DFBU,
        0x68DC1462U, 0xD7486900U, 0x680EC0A4U, 0x27A18DEEU, 0x4F3FFEA2U, 0xE887AD8CU, 0xB58CE006U, 0x7AF4D6B6U,
        0xAACE1E7CU, 0xD3375FECU, 0xCE78A399U, 0x406B2A42U, 0x20FE9E35U, 0xD9F385B9U, 0xEE39D7ABU, 0x3B124E8BU,
        0x1DC9FAF7U, 0x4B6D1856U, 0x26A36631U, 0xEAE397B2U, 0x3A6EFA74U, 0xDD5B4332U, 0x6841E7F7U, 0xCA7820FBU,
        0xFB0AF54EU, 0xD8FEB397U, 0x454056ACU, 0xBA489527U, 0x55533A3AU, 0x20838D87U, 0xFE6BA9B7U, 0xD096954BU,
        0x55A867BCU, 0xA1159A58U, 0xCCA92963U, 0x99E1DB33U, 0xA62A4A56U, 0x3F3125F9U, 0x5EF47E1CU, 0x9029317CU,
        0xFDF8E802U, 0x04272F70U, 0x80BB155CU, 0x05282CE3U, 0x95C11548U, 0xE4C66D22U, 0x48C1133FU, 0xC70F86DCU,
        0x07F9C9EEU, 0x41041F0FU, 0x404779A4U, 0x5D886E17U, 0x325F51EBU, 0xD59BC0D1U, 0xF2BCC18FU, 0x41113564U,
        0x257B7834U, 0x602A9C60U, 0xDFF8E8A3U, 0x1F636C1BU, 0x0E12B4C2U, 0x02E1329EU, 0xAF664FD1U, 0xCAD18115U,
        0x6B2395E0U, 0x333E92E1U, 0x3B240B62U, 0xEEBEB922U, 0x85B2A20EU, 0xE6BA0D99U, 0xDE720C8CU, 0x2DA2F728U,
        0xD0127845U, 0x95B794FDU, 0x647D0862U, 0xE7CCF5F0U, 0x5449A36FU, 0x877D48FAU, 0xC39DFD27U, 0xF33E8D1EU,
        0x0A476341U, 0x992EFF74U, 0x3A6F6EABU, 0xF4F8FD37U, 0xA812DC60U, 0xA1EBDDF8U, 0x991BE14CU, 0xDB6E6B0DU,
        0xC67B5510U, 0x6D672C37U, 0x2765D43BU, 0xDCD0E804U, 0xF1290DC7U, 0xCC00FFA3U, 0xB5390F92U, 0x690FED0BU,
        0x667B9FFBU, 0xCEDB7D9CU, 0xA091CF0BU, 0xD9155EA3U, 0xBB132F88U, 0x515BAD24U, 0x7B9479BFU, 0x763BD6EBU,
        0x37392EB3U, 0xCC115979U, 0x8026E297U, 0xF42E312DU, 0x6842ADA7U, 0xC66A2B3BU, 0x12754CCCU, 0x782EF11CU,
        0x6A124237U, 0xB79251E7U, 0x06A1BBE6U, 0x4BFB6350U, 0x1A6B1018U, 0x11CAEDFAU, 0x3D25BDD8U, 0xE2E1C3C9U,
        0x44421659U, 0x0A121386U, 0xD90CEC6EU, 0xD5ABEA2AU, 0x64AF674EU, 0xDA86A85FU, 0xBEBFE988U, 0x64E4C3FEU,
        0x9DBC8057U, 0xF0F7C086U, 0x60787BF8U, 0x6003604DU, 0xD1FD8346U, 0xF6381FB0U, 0x7745AE04U, 0xD736FCCCU,
        0x83426B33U, 0xF01EAB71U, 0xB0804187U, 0x3C005E5FU, 0x77A057BEU, 0xBDE8AE24U, 0x55464299U, 0xBF582E61U,
        0x4E58F48FU, 0xF2DDFDA2U, 0xF474EF38U, 0x8789BDC2U, 0x5366F9C3U, 0xC8B38E74U, 0xB475F255U, 0x46FCD9B9U,
        0x7AEB2661U, 0x8B1DDF84U, 0x846A0E79U, 0x915F95E2U, 0x466E598EU, 0x20B45770U, 0x8CD55591U, 0xC902DE4CU,
        0xB90BACE1U, 0xBB8205D0U, 0x11A86248U, 0x7574A99EU, 0xB77F19B6U, 0xE0A9DC09U, 0x662D09A1U, 0xC4324633U,
        0xE85A1F02U, 0x09F0BE8CU, 0x4A99A025U, 0x1D6EFE10U, 0x1AB93D1DU, 0x0BA5A4DFU, 0xA186F20FU, 0x2868F169U,
        0xDCB7DA83U, 0x573906FEU, 0xA1E2CE9BU, 0x4FCD7F52U, 0x50115E01U, 0xA70683FAU, 0xA002B5C4U, 0x0DE6D027U,
        0x9AF88C27U, 0x773F8641U, 0xC3604C06U, 0x61A806B5U, 0xF0177A28U, 0xC0F586E0U, 0x006058AAU, 0x30DC7D62U,
        0x11E69ED7U, 0x2338EA63U, 0x53C2DD94U, 0xC2C21634U, 0xBBCBEE56U, 0x90BCB6DEU, 0xEBFC7DA1U, 0xCE591D76U,
        0x6F05E409U, 0x4B7C0188U, 0x39720A3DU, 0x7C927C24U, 0x86E3725FU, 0x724D9DB9U, 0x1AC15BB4U, 0xD39EB8FCU,
        0xED545578U, 0x08FCA5B5U, 0xD83D7CD3U, 0x4DAD0FC4U, 0x1E50EF5EU, 0xB161E6F8U, 0xA28514D9U, 0x6C51133CU,
        0x6FD5C7E7U, 0x56E14EC4U, 0x362ABFCEU, 0xDDC6C837U, 0xD79A3234U, 0x92638212U, 0x670EFA8EU, 0x406000E0U,
    },
    {
        0x3A39CE37U, 0xD3FAF5CFU, 0xABC27737U, 0x5AC52D1BU, 0x5CB0679EU, 0x4FA33742U, 0xD3822740U, 0x99BC9BBEU,
        0xD5118E9DU, 0xBF0F7315U, 0xD62D1C7EU, 0xC700C47BU, 0xB78C1B6BU, 0x21A19045U, 0xB26EB1BEU, 0x6A366EB4U,
        0x5748AB2FU, 0xBC946E79U, 0xC6A376D2U, 0x6549C2C8U, 0x530FF8EEU, 0x468DDE7DU, 0xD5730A1DU, 0x4CD04DC6U,
        0x2939BBDBU, 0xA9BA4650U, 0xAC9526E8U, 0xBE5EE304U, 0xA1FAD5F0U, 0x6A2D519AU, 0x63EF8CE2U, 0x9A86EE22U,
        0xC089C2B8U, 0x43242EF6U, 0xA51E03AAU, 0x9CF2D0A4U, 0x83C061BAU, 0x9BE96A4DU, 0x8FE51550U, 0xBA645BD6U,
        0x2826A2F9U, 0xA73A3AE1U, 0x4BA99586U, 0xEF5562E9U, 0xC72FEFD3U, 0xF752F7DAU, 0x3F046F69U, 0x77FA0A59U,
        0x80E4A915U, 0x87B08601U, 0x9B09E6ADU, 0x3B3EE593U, 0xE990FD5AU, 0x9E34D797U, 0x2CF0B7D9U, 0x022B8B51U,
        0x96D5AC3AU, 0x017DA67DU, 0xD1CF3ED6U, 0x7C7D2D28U, 0x1F9F25CFU, 0xADF2B89BU, 0x5AD6B472U, 0x5A88F54CU,
        0xE029AC71U, 0xE019A5E6U, 0x47B0ACFDU, 0xED93FA9BU, 0xE8D3C48DU, 0x283B57CCU, 0xF8D56629U, 0x79132E28U,
        0x785F0191U, 0xED756055U, 0xF7960E44U, 0xE3D35E8CU, 0x15056DD4U, 0x88F46DBAU, 0x03A16125U, 0x0564F0BDU,
        0xC3EB9E15U, 0x3C9057A2U, 0x97271AECU, 0xA93A072AU, 0x1B3F6D9BU, 0x1E6321F5U, 0xF59C66FBU, 0x26DCF319U,
        0x7533D928U, 0xB155FDF5U, 0x03563482U, 0x8ABA3CBBU, 0x28517711U, 0xC20AD9F8U, 0xABCC5167U, 0xCCAD925FU,
        0x4DE81751U, 0x3830DC8EU, 0x379D5862U, 0x9320F991U, 0xEA7A90C2U, 0xFB3E7BCEU, 0x5121CE64U, 0x774FBE32U,
        0xA8B6E37EU, 0xC3293D46U, 0x48DE5369U, 0x6413E680U, 0xA2AE0810U, 0xDD6DB224U, 0x69852DFDU, 0x09072166U,
        0xB39A460AU, 0x6445C0DDU, 0x586CDECFU, 0x1C20C8AEU, 0x5BBEF7DDU, 0x1B588D40U, 0xCCD2017FU, 0x6BB4E3BBU,
        0xDDA26A7EU, 0x3A59FF45U, 0x3E350A44U, 0xBCB4CDD5U, 0x72EACEA8U, 0xFA6484BBU, 0x8D6612AEU, 0xBF3C6F47U,
        0xD29BE463U, 0x542F5D9EU, 0xAEC2771BU, 0xF64E6370U, 0x740E0D8DU, 0xE75B1357U, 0xF8721671U, 0xAF537D5DU,
        0x4040CB08U, 0x4EB4E2CCU, 0x34D2466AU, 0x0115AF84U, 0xE1B00428U, 0x95983A1DU, 0x06B89FB4U, 0xCE6EA048U,
        0x6F3F3B82U, 0x3520AB82U, 0x011A1D4BU, 0x277227F8U, 0x611560B1U, 0xE7933FDCU, 0xBB3A792BU, 0x344525BDU,
        0xA08839E1U, 0x51CE794BU, 0x2F32C9B7U, 0xA01FBAC9U, 0xE01CC87EU, 0xBCC7D1F6U, 0xCF0111C3U, 0xA1E8AAC7U,
        0x1A908749U, 0xD44FBD9AU, 0xD0DADECBU, 0xD50ADA38U, 0x0339C32AU, 0xC6913667U, 0x8DF9317CU, 0xE0B12B4FU,
        0xF79E59B7U, 0x43F5BB3AU, 0xF2D519FFU, 0x27D9459CU, 0xBF97222CU, 0x15E6FC2AU, 0x0F91FC71U, 0x9B941525U,
        0xFAE59361U, 0xCEB69CEBU, 0xC2A86459U, 0x12BAA8D1U, 0xB6C1075EU, 0xE3056A0CU, 0x10D25065U, 0xCB03A442U,
        0xE0EC6E0EU, 0x1698DB3BU, 0x4C98A0BEU, 0x3278E964U, 0x9F1F9532U, 0xE0D392DFU, 0xD3A0342BU, 0x8971F21EU,
        0x1B0A7441U, 0x4BA3348CU, 0xC5BE7120U, 0xC37632D8U, 0xDF359F8DU, 0x9B992F2EU, 0xE60B6F47U, 0x0FE3F11DU,
        0xE54CDA54U, 0x1EDAD891U, 0xCE6279CFU, 0xCD3E7E6FU, 0x1618B166U, 0xFD2C1D05U, 0x848FD2C5U, 0xF6FB2299U,
        0xF523F357U, 0xA6327623U, 0x93A83531U, 0x56CCCD02U, 0xACF08162U, 0x5A75EBB5U, 0x6E163697U, 0x88D273CCU,
        0xDE966292U, 0x81B949D0U, 0x4C50901BU, 0x71C65614U, 0xE6C6C7BDU, 0x327A140AU, 0x45E1D006U, 0xC3F27B9AU,
        0xC9AA53FDU, 0x62A80F00U, 0xBB25BFE2U, 0x35BDD2F6U, 0x71126905U, 0xB2040222U, 0xB6CBCF7CU, 0xCD769C2BU,
        0x53113EC0U, 0x1640E3D3U, 0x38ABBD60U, 0x2547ADF0U, 0xBA38209CU, 0xF746CE76U, 0x77AFA1C5U, 0x20756060U,
        0x85CBFE4EU, 0x8AE88DD8U, 0x7AAAF9B0U, 0x4CF9AA7EU, 0x1948C25CU, 0x02FB8A8CU, 0x01C36AE4U, 0xD6EBE1F9U,
        0x90D4F869U, 0xA65CDEA0U, 0x3F09252DU, 0xC208E69FU, 0xB74E6132U, 0xCE77E25BU, 0x578FDFE3U, 0x3AC372E6U,
    },
};

// Builds the word byte by byte, so the result does not depend on the host's byte order or on
// alignment: 01 02 03 04 gives 0x01020304. The casts come before the shifts because a BYTE
// promotes to signed int, where a high bit shifted by 24 would land in the sign.
inline DWORD LoadBigEndian(const BYTE* p) {
  return (static_cast<DWORD>(p[0]) << 24) | (static_cast<DWORD>(p[1]) << 16) | (static_cast<DWORD>(p[2]) << 8) | p[3];
}

// Exact inverse of LoadBigEndian; each cast keeps the low 8 bits of the shifted word.
inline void StoreBigEndian(DWORD v, BYTE* p) {
  p[0] = static_cast<BYTE>(v >> 24);
  p[1] = static_cast<BYTE>(v >> 16);
  p[2] = static_cast<BYTE>(v >> 8);
  p[3] = static_cast<BYTE>(v);
}

// Round function: the top byte indexes S[0], the lowest S[3]. The additions wrap at 32 bits, and
// the order add, XOR, add is part of the cipher. It need not be invertible, since Decipher calls
// this same function and cancels its result by XOR.
inline DWORD F(const BlowfishContext* c, DWORD x) {
  return ((c->S[0][x >> 24] + c->S[1][(x >> 16) & 0xFF]) ^ c->S[2][(x >> 8) & 0xFF]) + c->S[3][x & 0xFF];
}

// Runs the 16 rounds two per pass. The halves trade roles inside a pass, so no swap is needed
// between rounds: the first pass uses P[0] and P[1], the last P[14] and P[15]. The context is only
// read, and the result replaces the arguments.
void Encipher(const BlowfishContext* c, DWORD& left, DWORD& right) {
  DWORD l = left, r = right;
  for (int i = 0; i < 16; i += 2) {
    l ^= c->P[i];
    r ^= F(c, l);
    r ^= c->P[i + 1];
    l ^= F(c, r);
  }
  // The halves come out crossed, and the last two subkeys are mixed in here. Decipher depends on
  // this crossing: its first XOR with P[17] hits exactly the half that received P[17].
  left = r ^ c->P[17];
  right = l ^ c->P[16];
}

// The same network as Encipher with the subkeys taken backwards: the loop uses P[17] down to P[2],
// and P[1] and P[0] are left for the end. A change to the round structure has to be made in both
// functions or they stop being inverses.
void Decipher(const BlowfishContext* c, DWORD& left, DWORD& right) {
  DWORD l = left, r = right;
  for (int i = 17; i > 1; i -= 2) {
    l ^= c->P[i];
    r ^= F(c, l);
    r ^= c->P[i - 1];
    l ^= F(c, r);
  }
  // Crossed as in Encipher, which puts the halves back in their original places.
  left = r ^ c->P[0];
  right = l ^ c->P[1];
}

// One pass over whole blocks in either direction; V is the context's chaining value.
BOOL BlowfishRun(bool encrypt, DWORD length, void* output, int mode, BlowfishContext* c, const void* input) {
  // Tested before anything is written or chained, so a refused call leaves the context as it was.
  // A length of 12 fails here, while 0 passes, skips the loop and returns TRUE.
  if (length % 8) return FALSE;
  const BYTE* in = static_cast<const BYTE*>(input);
  BYTE* out = static_cast<BYTE*>(output);
  for (DWORD offset = 0; offset < length; offset += 8) {
    // Both input halves are loaded before any output is stored, which is what lets output and
    // input be the same buffer. An output that starts a little after the input would overwrite
    // blocks not yet read.
    DWORD x[2] = {LoadBigEndian(in + offset), LoadBigEndian(in + offset + 4)};
    DWORD y[2];
    if (mode == BLOWFISH_CBC) {
      if (encrypt) {
        // CBC mixes the previous cipher block, or the initial vector for the first block, into the
        // plain text before enciphering.
        y[0] = x[0] ^ c->chain[0];
        y[1] = x[1] ^ c->chain[1];
        Encipher(c, y[0], y[1]);
        // The new cipher block becomes the chaining value and stays in the context after the call.
        // Enciphering 16 bytes in one call or in two calls of 8 therefore gives the same output.
        c->chain[0] = y[0];
        c->chain[1] = y[1];
      } else {
        // The incoming cipher block is the next chaining value, but the old one is still needed
        // for the XOR after Decipher. It waits in saved until that is done; updating chain first
        // would garble the plain text.
        c->saved[0] = x[0];
        c->saved[1] = x[1];
        y[0] = x[0];
        y[1] = x[1];
        Decipher(c, y[0], y[1]);
        y[0] ^= c->chain[0];
        y[1] ^= c->chain[1];
        c->chain[0] = c->saved[0];
        c->chain[1] = c->saved[1];
      }
    } else if (mode == BLOWFISH_CFB) {
      // CFB enciphers the chaining value and XORs the result onto the data, so both directions
      // call Encipher. The copy k keeps that keystream apart from chain, which is replaced below.
      DWORD k[2] = {c->chain[0], c->chain[1]};
      Encipher(c, k[0], k[1]);
      y[0] = x[0] ^ k[0];
      y[1] = x[1] ^ k[1];
      // The feedback is always the cipher block.
      c->chain[0] = encrypt ? y[0] : x[0];
      c->chain[1] = encrypt ? y[1] : x[1];
    } else {
      // Each block stands alone here; chain is neither read nor changed, so blocks may be
      // processed in any order.
      y[0] = x[0];
      y[1] = x[1];
      if (encrypt) {
        Encipher(c, y[0], y[1]);
      } else {
        Decipher(c, y[0], y[1]);
      }
    }
    c->work[0] = y[0];
    c->work[1] = y[1];
    StoreBigEndian(y[0], out + offset);
    StoreBigEndian(y[1], out + offset + 4);
  }
  return TRUE;
}

// One-shot form: builds the key schedule in a local context, runs the whole buffer and drops the
// context. Both directions start from the same zero chaining value, so deciphering restores the
// data when key and mode match those used to encipher. Each call pays for a full key schedule, so
// many short buffers under one key are cheaper with a context that is kept.
BOOL BlowfishBuffer(bool encrypt, int keyLength, DWORD length, const void* key, const void* input, void* output,
                    int mode) {
  // Stricter than BlowfishRun, which accepts a length of 0. Checking here also avoids the key
  // schedule for a call that would fail anyway.
  if (length == 0 || length % 8) return FALSE;
  try {
    BlowfishContext context;
    BlowfishInit(key, &context, keyLength, nullptr);
    BOOL ok = BlowfishRun(encrypt, length, output, mode, &context, input);
    std::memset(&context, 0, sizeof context);
    return ok;
  } catch (...) {
    return FALSE;
  }
}

// Additive constants of MD5Transform, one per step: step i adds entry i, so the order matters as
// much as the values.
const DWORD kMd5Table[64] = {
    0xD76AA478, 0xE8C7B756, 0x242070DB, 0xC1BDCEEE, 0xF57C0FAF, 0x4787C62A, 0xA8304613, 0xFD469501,
    0x698098D8, 0x8B44F7AF, 0xFFFF5BB1, 0x895CD7BE, 0x6B901122, 0xFD987193, 0xA679438E, 0x49B40821,
    0xF61E2562, 0xC040B340, 0x265E5A51, 0xE9B6C7AA, 0xD62F105D, 0x02441453, 0xD8A1E681, 0xE7D3FBC8,
    0x21E1CDE6, 0xC33707D6, 0xF4D50D87, 0x455A14ED, 0xA9E3E905, 0xFCEFA3F8, 0x676F02D9, 0x8D2A4C8A,
    0xFFFA3942, 0x8771F681, 0x6D9D6122, 0xFDE5380C, 0xA4BEEA44, 0x4BDECFA9, 0xF6BB4B60, 0xBEBFBC70,
    0x289B7EC6, 0xEAA127FA, 0xD4EF3085, 0x04881D05, 0xD9D4D039, 0xE6DB99E5, 0x1FA27CF8, 0xC4AC5665,
    0xF4292244, 0x432AFF97, 0xAB9423A7, 0xFC93A039, 0x655B59C3, 0x8F0CCC92, 0xFFEFF47D, 0x85845DD1,
    0x6FA87E4F, 0xFE2CE6E0, 0xA3014314, 0x4E0811A1, 0xF7537E82, 0xBD3AF235, 0x2AD7D2BB, 0xEB86D391,
};

// Rotation amounts, with the round as row and the step modulo 4 as column. Step 21 is in round 1,
// column 1, and rotates by 9.
const int kMd5Shift[4][4] = {{7, 12, 17, 22}, {5, 9, 14, 20}, {4, 11, 16, 23}, {6, 10, 15, 21}};

// n must lie between 1 and 31, because with 0 the right shift would be by 32, which is undefined
// for a 32-bit value. The amounts in kMd5Shift run from 4 to 23.
inline DWORD RotateLeft(DWORD x, int n) {
  return (x << n) | (x >> (32 - n));
}

// Folds exactly one 64-byte block into the state. Counting, buffering and padding belong to
// MD5Update and MD5Final, so a caller must always have 64 readable bytes at block.
void MD5Transform(DWORD state[4], const BYTE block[64]) {
  DWORD x[16];
  for (int i = 0; i < 16; ++i) {
    const BYTE* p = block + 4 * i;
    // MD5 words are little-endian, the opposite of the Blowfish loader: 01 02 03 04 becomes
    // 0x04030201. Reading single bytes also lets MD5Update pass unaligned input directly.
    x[i] = p[0] | (static_cast<DWORD>(p[1]) << 8) | (static_cast<DWORD>(p[2]) << 16) | (static_cast<DWORD>(p[3]) << 24);
  }
  DWORD a = state[0], b = state[1], c = state[2], d = state[3];
  for (int i = 0; i < 64; ++i) {
    int round = i / 16;
    DWORD f;
    int g;
    switch (round) {
      case 0:
        f = (b & c) | (~b & d);
        g = i;
        break;
      case 1:
        // The choice function of round 0 with other roles: here d selects between b and c, where b
        // selected between c and d before.
        f = (b & d) | (c & ~d);
        // Each round visits all 16 words once in its own order. Round 1 begins at i = 16 with 81 %
        // 16 = 1, then 6, 11 and so on; round 2 begins with word 5 and moves by 3, round 3 with
        // word 0 and moves by 7.
        g = (5 * i + 1) % 16;
        break;
      case 2:
        f = b ^ c ^ d;
        g = (3 * i + 5) % 16;
        break;
      default:
        f = c ^ (b | ~d);
        g = (7 * i) % 16;
    }
    // The four registers rotate by one place per step. The order of these assignments matters: d
    // is saved before it is overwritten, c takes the old b before b changes, and a is replaced
    // only after the sum has used it.
    DWORD t = d;
    d = c;
    c = b;
    b = b + RotateLeft(a + f + kMd5Table[i] + x[g], kMd5Shift[round][i % 4]);
    a = t;
  }
  // Adds the block's result to the state it started from, modulo 2^32, so each block's outcome
  // depends on all blocks before it.
  state[0] += a;
  state[1] += b;
  state[2] += c;
  state[3] += d;
}

// The position of a character is its 6-bit value. Base64Inverse is derived from this string, so
// encoder and decoder cannot drift apart.
const char kBase64Alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Inverse alphabet: 0..63, 64 for "=", 255 for characters the decoder skips.
struct Base64Inverse {
  BYTE value[256];
  // Everything is first marked as skipped, then the 64 characters and "=" are entered, so the fill
  // has to come first. 'A' maps to 0 and '/' to 63. The alphabet is a constant array that is ready
  // before any constructor runs.
  Base64Inverse() {
    std::memset(value, 255, sizeof value);
    for (int i = 0; i < 64; ++i) value[static_cast<BYTE>(kBase64Alphabet[i])] = static_cast<BYTE>(i);
    value[static_cast<BYTE>('=')] = 64;
  }
};
// Filled by its constructor during static initialization and only read afterwards. Static
// initializers in other source files cannot rely on it being filled yet.
const Base64Inverse kBase64Inverse;

// Maps "=" and characters outside the alphabet to 0, so the result always fits in 6 bits and
// cannot spill into neighbouring fields. The cast to BYTE keeps a negative char from becoming a
// negative index.
inline BYTE Sextet(char c) {
  BYTE v = kBase64Inverse.value[static_cast<BYTE>(c)];
  return v < 64 ? v : 0;
}

}  // namespace

// Sets every field, so the context may be uninitialized on entry. The schedule copies the constant
// tables, XORs the key over P, then replaces P and S with the output of 521 chained Encipher
// calls: 9 for P and 512 for the boxes.
BlowfishContext* BlowfishInit(const void* key, BlowfishContext* context, int keyLength, const DWORD* iv) {
  BlowfishContext* c = context;
  // All three vectors begin equal, but only chain moves as blocks are processed; iv and ivCopy
  // keep the starting value. The words are taken as they are, without byte swapping, with iv[0] as
  // the left half.
  c->iv[0] = c->ivCopy[0] = c->chain[0] = iv ? iv[0] : 0;
  c->iv[1] = c->ivCopy[1] = c->chain[1] = iv ? iv[1] : 0;
  c->work[0] = c->work[1] = c->saved[0] = c->saved[1] = 0;
  // Both clamps must come before the copy into the 56-byte array: 60 becomes 56, and a negative
  // length or a null key becomes 0, which skips the copy.
  if (keyLength > BLOWFISH_MAX_KEY) keyLength = BLOWFISH_MAX_KEY;
  if (keyLength < 0 || !key) keyLength = 0;
  BYTE keyBytes[BLOWFISH_MAX_KEY];
  if (keyLength) std::memcpy(keyBytes, key, keyLength);
  std::memcpy(c->P, kInitP, sizeof c->P);
  std::memcpy(c->S, kInitS, sizeof c->S);
  // An empty key leaves the published subkeys unmixed.
  if (keyLength) {
    // The key is repeated until all 72 bytes of P are covered. A key of 0A 0B 0C yields the words
    // 0A0B0C0A, 0B0C0A0B, 0C0A0B0C and then starts over; a 56-byte key fills 14 words and its
    // first 16 bytes serve again for the last four.
    int k = 0;
    for (int i = 0; i < 18; ++i) {
      DWORD word = 0;
      for (int j = 0; j < 4; ++j) {
        word = (word << 8) | keyBytes[k];
        k = (k + 1) % keyLength;
      }
      c->P[i] ^= word;
    }
  }
  // Starts from an all-zero block, and each result is both stored and used as the next input.
  // Since Encipher reads the tables being replaced, every call already sees the earlier
  // replacements, so these loops cannot be reordered or run in parallel.
  DWORD l = 0, r = 0;
  for (int i = 0; i < 18; i += 2) {
    Encipher(c, l, r);
    c->P[i] = l;
    c->P[i + 1] = r;
  }
  // l and r deliberately carry on from the P loop; resetting them would produce a different
  // schedule.
  for (int box = 0; box < 4; ++box) {
    for (int i = 0; i < 256; i += 2) {
      Encipher(c, l, r);
      c->S[box][i] = l;
      c->S[box][i + 1] = r;
    }
  }
  std::memset(keyBytes, 0, sizeof keyBytes);
  return c;
}

// Works on two words in place without byte swapping or chaining. To match the buffer functions in
// ECB mode, the caller has to load the words big-endian: bytes 00 00 00 01 must arrive as the
// value 1.
BOOL BlowfishEncryptBlock(BlowfishContext* context, DWORD block[2]) {
  Encipher(context, block[0], block[1]);
  return TRUE;
}

// Undoes BlowfishEncryptBlock under the same key, with the same word order.
BOOL BlowfishDecryptBlock(BlowfishContext* context, DWORD block[2]) {
  Decipher(context, block[0], block[1]);
  return TRUE;
}

// In CBC and CFB modes the call moves the context's chaining value on, so calls must be made in
// message order.
BOOL BlowfishEncrypt(DWORD length, void* output, int mode, BlowfishContext* context, const void* input) {
  return BlowfishRun(true, length, output, mode, context, input);
}

// In CBC and CFB modes chain has to hold the value that enciphering started from. A context that
// has just enciphered a message no longer does, so use a second one or run BlowfishInit again.
BOOL BlowfishDecrypt(DWORD length, void* output, int mode, BlowfishContext* context, const void* input) {
  return BlowfishRun(false, length, output, mode, context, input);
}

// Both lengths are in bytes; only the data length has to be a multiple of 8.
BOOL BlowfishEncryptBuffer(int keyLength, DWORD length, const void* key, const void* input, void* output, int mode) {
  return BlowfishBuffer(true, keyLength, length, key, input, output, mode);
}

BOOL BlowfishDecryptBuffer(int keyLength, DWORD length, const void* key, const void* input, void* output, int mode) {
  return BlowfishBuffer(false, keyLength, length, key, input, output, mode);
}

// Must run before the first MD5Update and again before a context is reused, because MD5Final
// leaves the state words at zero and not at these starting values.
void MD5Init(MD5Context* context) {
  context->state[0] = 0x67452301;
  context->state[1] = 0xEFCDAB89;
  context->state[2] = 0x98BADCFE;
  context->state[3] = 0x10325476;
  context->count[0] = context->count[1] = 0;
  std::memset(context->buffer, 0, sizeof context->buffer);
}

// Accepts pieces of any size; the digest depends only on the joined bytes. Between calls the
// buffer holds the 0 to 63 bytes that do not yet fill a block.
void MD5Update(MD5Context* context, const void* data, DWORD length) {
  const BYTE* in = static_cast<const BYTE*>(data);
  // The fill level is not stored but derived from the bit count, so it must be read before the
  // count is raised. After 70 bytes the count is 560, and 560 / 8 modulo 64 gives 6 waiting bytes.
  DWORD used = (context->count[0] >> 3) & 63;
  // Adds the length in bits to a 64-bit count held in two words. The shift drops the top 3 bits,
  // which length >> 29 puts into the high word, and a sum smaller than its addend shows a carry. A
  // length of 0x20000000 adds 0 to the low word and 1 to the high one.
  DWORD bitsLow = length << 3;
  context->count[0] += bitsLow;
  if (context->count[0] < bitsLow) ++context->count[1];
  context->count[1] += length >> 29;
  DWORD room = 64 - used;
  DWORD i = 0;
  // With 6 bytes waiting and 130 arriving, 58 complete the buffered block, one block of 64 is then
  // taken straight from the input, and the last 8 are kept.
  if (length >= room) {
    std::memcpy(context->buffer + used, in, room);
    MD5Transform(context->state, context->buffer);
    for (i = room; i + 63 < length; i += 64) MD5Transform(context->state, in + i);
    used = 0;
  }
  // Fewer than 64 bytes remain here. If no block was completed, i is still 0 and the new bytes are
  // appended behind those already waiting.
  std::memcpy(context->buffer + used, in + i, length - i);
}

void MD5Final(BYTE digest[16], MD5Context* context) {
  BYTE bits[8];
  // The message length has to be captured before padding, because MD5Update counts the padding
  // too. It is stored as 8 bytes, lowest first.
  for (int i = 0; i < 4; ++i) {
    bits[i] = static_cast<BYTE>(context->count[0] >> (8 * i));
    bits[i + 4] = static_cast<BYTE>(context->count[1] >> (8 * i));
  }
  // Only the first byte is listed; the language sets the other 63 to zero.
  static const BYTE kPadding[64] = {0x80};
  DWORD used = (context->count[0] >> 3) & 63;
  // Pads until 8 bytes are free in the last block, always adding at least the 0x80 byte. With 10
  // bytes used it adds 46; with 56 used the length no longer fits, so it adds 64 and runs into
  // another block. That is also the largest case, so kPadding is long enough.
  MD5Update(context, kPadding, used < 56 ? 56 - used : 120 - used);
  // These 8 bytes complete the block exactly, which makes MD5Update run the last transform; only
  // then is the state final.
  MD5Update(context, bits, 8);
  for (int i = 0; i < 16; ++i) digest[i] = static_cast<BYTE>(context->state[i / 4] >> (8 * (i % 4)));
  std::memset(context, 0, sizeof *context);
}

// Writes the high half of each byte first, so 0x3F becomes "3f".
void DigestToHex(const BYTE digest[16], char* text) {
  static const char kHex[] = "0123456789abcdef";
  for (int i = 0; i < 16; ++i) {
    text[2 * i] = kHex[digest[i] >> 4];
    text[2 * i + 1] = kHex[digest[i] & 15];
  }
  text[32] = 0;
}

// Feeds the data in pieces of at most 32768 bytes, which gives the same digest as a single update.
// That size is a multiple of 64, so only the last piece can leave bytes waiting in the buffer. A
// length of 0 skips the loop and yields the digest of the empty message.
BOOL MD5Buffer(DWORD length, const void* data, char* text) {
  MD5Context context;
  MD5Init(&context);
  const BYTE* in = static_cast<const BYTE*>(data);
  for (DWORD offset = 0; offset < length;) {
    DWORD piece = length - offset < 32768 ? length - offset : 32768;
    MD5Update(&context, in + offset, piece);
    offset += piece;
  }
  BYTE digest[16];
  MD5Final(digest, &context);
  if (text) DigestToHex(digest, text);
  return TRUE;
}

// Digests the inner pad and the message, then the outer pad and that first digest. The result is
// written only after key and message have been read.
void HMACMD5(DWORD keyLength, const void* key, const void* message, DWORD messageLength, BYTE digest[16]) {
  BYTE keyDigest[16];
  // 64 is the MD5 block size: a key of exactly 64 bytes is used as it is, one of 65 is replaced by
  // its 16-byte digest. keyDigest is declared outside this block because key points to it
  // afterwards.
  if (keyLength > 64) {
    MD5Context context;
    MD5Init(&context);
    MD5Update(&context, key, keyLength);
    MD5Final(keyDigest, &context);
    key = keyDigest;
    keyLength = 16;
  }
  // Zero-filled, so a shorter key is extended with zeros to a full block. The length test below
  // keeps memcpy away from a null key of length 0.
  BYTE inner[64] = {};
  BYTE outer[64] = {};
  if (keyLength > 0) {
    memcpy(inner, key, keyLength);
    memcpy(outer, key, keyLength);
  }
  // Covers all 64 bytes, including the zero extension, so each pad fills one whole MD5 block. A
  // key byte 0x41 becomes 0x77 in the inner pad and 0x1D in the outer one.
  for (int i = 0; i < 64; ++i) {
    inner[i] ^= 0x36;
    outer[i] ^= 0x5c;
  }
  BYTE innerDigest[16];
  MD5Context context;
  MD5Init(&context);
  MD5Update(&context, inner, 64);
  MD5Update(&context, message, messageLength);
  MD5Final(innerDigest, &context);
  // Needed again because MD5Final has just zeroed the context.
  MD5Init(&context);
  MD5Update(&context, outer, 64);
  MD5Update(&context, innerDigest, 16);
  MD5Final(digest, &context);
  // The pads and the digested key are key material.
  explicit_bzero(inner, sizeof(inner));
  explicit_bzero(outer, sizeof(outer));
  explicit_bzero(keyDigest, sizeof(keyDigest));
}

// Turns 1 to 3 bytes into exactly 4 characters without a terminator, and reads no more than count
// bytes. For the two bytes of "Ma" (4D 61) the 6-bit values are 19, 22 and 4, which gives "TWE=".
void Base64EncodeGroup(char* output, int count, const BYTE* bytes) {
  BYTE b0 = bytes[0], b1 = count > 1 ? bytes[1] : 0, b2 = count > 2 ? bytes[2] : 0;
  output[0] = kBase64Alphabet[b0 >> 2];
  output[1] = kBase64Alphabet[((b0 & 3) << 4) | (b1 >> 4)];
  output[2] = count > 1 ? kBase64Alphabet[((b1 & 15) << 2) | (b2 >> 6)] : '=';
  output[3] = count > 2 ? kBase64Alphabet[b2 & 63] : '=';
}

// The two positions restart on every call, while pending bytes and lineGroups carry over, so the
// state must be zeroed before the first call. When input is split, the caller advances output by
// the returned count each time.
DWORD Base64Encode(char* output, const void* input, Base64EncodeState* state, DWORD length, DWORD flags) {
  const BYTE* in = static_cast<const BYTE*>(input);
  state->inputPosition = 0;
  state->outputPosition = 0;
  while (state->inputPosition < length) {
    // Counts waiting and unread bytes together: with 1 pending and 1 new byte there are still only
    // 2, too few for a full group.
    DWORD available = state->pendingCount + (length - state->inputPosition);
    if (available < 3) {
      while (state->inputPosition < length) state->pending[state->pendingCount++] = in[state->inputPosition++];
      // Without the flag the text ends here with a padded group. A call with length 0 never enters
      // the loop, so bytes kept earlier stay pending until Base64EncodeFinish.
      if (!(flags & BASE64_KEEP_PENDING)) {
        Base64EncodeGroup(output + state->outputPosition, static_cast<int>(state->pendingCount), state->pending);
        state->outputPosition += 4;
        state->pendingCount = 0;
      }
      break;
    }
    const BYTE* group = in + state->inputPosition;
    // Pending bytes come first in the stream, so they are topped up from the input before anything
    // else is encoded. With 2 pending and 4 new bytes, one completes this group and the other
    // three are then read directly from the input.
    if (state->pendingCount) {
      while (state->pendingCount < 3) state->pending[state->pendingCount++] = in[state->inputPosition++];
      group = state->pending;
    } else {
      state->inputPosition += 3;
    }
    Base64EncodeGroup(output + state->outputPosition, 3, group);
    state->outputPosition += 4;
    state->pendingCount = 0;
    // The group count lives in the state, so lines keep their length across calls. A break also
    // follows a full line that ends the input: 57 bytes give 76 characters plus CR LF, 78 in all,
    // and the output buffer has to allow for that.
    if ((flags & BASE64_LINE_BREAKS) && ++state->lineGroups == 19) {
      output[state->outputPosition++] = '\r';
      output[state->outputPosition++] = '\n';
      state->lineGroups = 0;
    }
  }
  return state->outputPosition;
}

// output must point just behind the characters of the last call, although the return value
// includes them: after a call that returned 8, writing one group here returns 12. A second call
// finds nothing pending and writes nothing.
DWORD Base64EncodeFinish(char* output, Base64EncodeState* state) {
  if (state->pendingCount) {
    Base64EncodeGroup(output, static_cast<int>(state->pendingCount), state->pending);
    state->pendingCount = 0;
    state->outputPosition += 4;
  }
  return state->outputPosition;
}

// Returns how many bytes were written, judged by "=" in the third and fourth place, and leaves
// output beyond that count untouched. "TWE=" has the values 19, 22 and 4, giving 0x4D and 0x61 and
// a return of 2. All four characters are read before the first write.
int Base64DecodeQuartet(const char quartet[4], BYTE* output) {
  BYTE a = Sextet(quartet[0]), b = Sextet(quartet[1]), c = Sextet(quartet[2]), d = Sextet(quartet[3]);
  output[0] = static_cast<BYTE>((a << 2) | (b >> 4));
  if (quartet[2] == '=') return 1;
  output[1] = static_cast<BYTE>((b << 4) | (c >> 2));
  if (quartet[3] == '=') return 2;
  output[2] = static_cast<BYTE>((c << 6) | d);
  return 3;
}

// Needs a zeroed state before the first piece of text; a quartet may be split between calls.
// Padding does not end decoding, so "TQ==TQ==" gives two bytes.
DWORD Base64Decode(Base64DecodeState* state, const char* text, void* output) {
  BYTE* out = static_cast<BYTE*>(output);
  DWORD written = 0;
  if (!text) return 0;
  for (const char* p = text; *p; ++p) {
    // Counts skipped characters as well, and adds up over calls.
    ++state->consumed;
    if (kBase64Inverse.value[static_cast<BYTE>(*p)] == 255) continue;
    // "=" is kept as part of the quartet, because Base64DecodeQuartet reads the byte count from
    // it.
    state->quartet[state->fill++] = *p;
    if (state->fill == 4) {
      // The offset is local to this call, while the state's total is raised once at the end, so
      // the caller must advance output between calls.
      written += Base64DecodeQuartet(state->quartet, out + written);
      state->fill = 0;
    }
  }
  state->written += written;
  return written;
}

// Call it once the whole text has been passed to Base64Decode. The fill level is cleared first, so
// a second call returns 0.
DWORD Base64DecodeFinish(Base64DecodeState* state, void* output) {
  const DWORD fill = state->fill;
  state->fill = 0;
  // One character holds too few bits for a byte.
  if (fill < 2) return 0;
  // Supplies the missing padding: "TQ" becomes "TQ==" and gives one byte, "TWE" becomes "TWE=" and
  // gives two.
  for (DWORD i = fill; i < 4; ++i) state->quartet[i] = '=';
  const DWORD written = static_cast<DWORD>(Base64DecodeQuartet(state->quartet, static_cast<BYTE*>(output)));
  state->written += written;
  return written;
}

// Counted the way Base64Decode and Base64DecodeFinish group the characters, so buffers sized with it
// hold exactly what they write.
DWORD Base64DecodedLength(const char* text) {
  if (!text) return 0;
  DWORD length = 0;
  char quartet[4];
  DWORD fill = 0;
  for (const char* p = text; *p; ++p) {
    if (kBase64Inverse.value[static_cast<BYTE>(*p)] == 255) continue;
    quartet[fill++] = *p;
    if (fill == 4) {
      // Same tests in the same order as Base64DecodeQuartet; the third character must be checked
      // first, since "TQ==" also has "=" in the fourth place. Change both together, or buffer
      // sizes stop matching the output.
      length += quartet[2] == '=' ? 1 : quartet[3] == '=' ? 2 : 3;
      fill = 0;
    }
  }
  // Mirrors Base64DecodeFinish. The condition covers both parts of the "or": two characters give 1
  // byte, three give 2, unless the third is "=" as in "TQ=", which gives 1. With two characters
  // the third slot is not looked at, as it may hold an older quartet's character.
  if (fill >= 2) length += fill == 2 || quartet[2] == '=' ? 1 : 2;
  return length;
}

BOOL Base64EncodeInPlace(char* text, DWORD capacity) {
  if (!text) return FALSE;
  size_t n = std::strlen(text);
  // Rounds up to whole groups: 5 bytes need 2 groups or 8 characters, so capacity must be at least
  // 9. An empty text needs just 1 for its terminator.
  size_t encoded = (n + 2) / 3 * 4;
  if (capacity < encoded + 1) return FALSE;
  // Groups are written from the last one backwards so that no input byte is overwritten before it is read.
  size_t groups = (n + 2) / 3;
  // The test runs before the decrement, so the body sees groups - 1 down to 0 and the unsigned
  // counter is never used after wrapping.
  for (size_t g = groups; g-- > 0;) {
    // The group is copied out because its output can overlap its own input: group 1 reads
    // positions 3 to 5 and writes 4 to 7. Earlier groups lie below 3 * g and are not touched.
    BYTE bytes[3] = {};
    // Only the last group can be short: for 5 bytes and g = 1 it is 5 - 3 = 2. Every group starts
    // inside the text, so the subtraction cannot wrap.
    int count = static_cast<int>(n - 3 * g < 3 ? n - 3 * g : 3);
    std::memcpy(bytes, text + 3 * g, count);
    Base64EncodeGroup(text + 4 * g, count, bytes);
  }
  text[encoded] = 0;
  return TRUE;
}

BOOL Base64DecodeInPlace(char* text, DWORD capacity) {
  // The size is worked out from the text before any of it is overwritten, so a refusal leaves it
  // intact.
  if (!text || capacity < Base64DecodedLength(text) + 1) return FALSE;
  Base64DecodeState state = {};
  // Decoded bytes never overtake the characters still to be read: each quartet is 4 characters for at most 3 bytes.
  DWORD written = Base64Decode(&state, text, text);
  // The leftover characters are held in the state, so writing over the text here cannot damage
  // them.
  written += Base64DecodeFinish(&state, text + written);
  text[written] = 0;
  return TRUE;
}

// The buffer is written only after both calls have succeeded, so a failure leaves its contents
// alone.
BOOL CreateGuidString(char* buffer) {
  GUID guid;
  if (FAILED(CoCreateGuid(&guid))) return FALSE;
  RPC_CSTR text = nullptr;
  if (UuidToStringA(&guid, &text) != RPC_S_OK || !text) return FALSE;
  // The string belongs to the RPC runtime, so it is copied out before RpcStringFreeA releases it.
  // Only the 36 visible characters are copied, and the terminator is added separately.
  std::memcpy(buffer, text, 36);
  buffer[36] = 0;
  RpcStringFreeA(&text);
  return TRUE;
}

char* CreateGuidStringAlloc() {
  // 36 characters plus the terminator. The caller owns the block only on success; on failure it is
  // released here.
  char* block = static_cast<char*>(HeapAllocExt(37));
  if (!CreateGuidString(block)) {
    HeapFreeExt(block);
    return nullptr;
  }
  return block;
}
