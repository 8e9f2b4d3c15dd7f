#!/bin/sh
# Makes the adaptive speech codec's tables again: speaks the training texts with espeak-ng
# (seven voices in seven languages; the default English voice stays out, the tests speak
# with it), adds two kinds of sox-made noise, resamples everything to 16 kHz (and to 32 kHz
# for the upper band) and runs isac_tables over it.
#   tools/isac_tables/training.sh BUILD_DIR [OUT.cpp]
# OUT defaults to the committed src/media/coding/codecs/isac/tables_data.cpp.
set -eu
build="$1"
root="$(cd "$(dirname "$0")/../.." && pwd)"
out="${2:-$root/src/media/coding/codecs/isac/tables_data.cpp}"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

say() {  # voice text name
  espeak-ng -v "$1" -w "$work/$3.wav" "$2"
  sox -R "$work/$3.wav" -r 16000 -b 16 -c 1 -e signed-integer -L -t raw "$work/$3.raw"
  sox -R "$work/$3.wav" -r 32000 -b 16 -c 1 -e signed-integer -L -t raw "$work/$3-32.raw"
}
say de+f2 "Der Wind und die Sonne stritten sich, wer von ihnen beiden wohl der Stärkere wäre, als ein Wanderer, der in einen warmen Mantel gehüllt war, des Weges daherkam." de
say es+m3 "El viento del norte y el sol discutían sobre cuál de ellos era el más fuerte, cuando pasó un viajero envuelto en una gruesa capa." es
say it+f3 "La tramontana e il sole stavano discutendo su chi dei due fosse il più forte, quando videro un viaggiatore avvolto in un pesante mantello." it
say nl+m1 "De noordenwind en de zon hadden een discussie over de vraag wie van hen beiden de sterkste was, toen er een reiziger voorbijkwam." nl
say pl+f4 "Północny wiatr i słońce kłóciły się o to, które z nich jest silniejsze, gdy zobaczyły wędrowca owiniętego w ciepły płaszcz." pl
say sv+m2 "Nordanvinden och solen tvistade en gång om vem av dem som var starkast, just då kom en vandrare svept i en varm kappa." sv
say pt+f1 "O vento norte e o sol discutiam qual dos dois era o mais forte, quando passou um viajante envolto numa capa." pt
sox -R -n -r 16000 -b 16 -c 1 -e signed-integer -L -t raw "$work/pink.raw" synth 4 pinknoise vol 0.05
sox -R -n -r 16000 -b 16 -c 1 -e signed-integer -L -t raw "$work/brown.raw" synth 4 brownnoise vol 0.1
sox -R -n -r 32000 -b 16 -c 1 -e signed-integer -L -t raw "$work/pink-32.raw" synth 4 pinknoise vol 0.05

"$build/tools/isac_tables" "$out" "$work/de.raw" "$work/es.raw" "$work/it.raw" "$work/nl.raw" "$work/pl.raw" \
  "$work/sv.raw" "$work/pt.raw" "$work/pink.raw" "$work/brown.raw" -- "$work/de-32.raw" "$work/es-32.raw" \
  "$work/it-32.raw" "$work/nl-32.raw" "$work/pl-32.raw" "$work/sv-32.raw" "$work/pt-32.raw" "$work/pink-32.raw"
