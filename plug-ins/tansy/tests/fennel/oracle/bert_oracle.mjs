// The published BERT pipeline (BertNormalizer, BertPreTokenizer, WordPiece) over a fennel
// vocabulary, answering the same request lines as bert_reference.py: "V <hex>" loads a
// vocabulary text, "T <hex>" encodes a text into one line of ids.
import { readFileSync } from "node:fs";
import { Tokenizer } from "@huggingface/tokenizers";

function vocabOf(text) {
  const vocab = {};
  let next = 0;
  for (const raw of text.split("\n")) {
    const piece = raw.replace(/[\r\n]+$/, "");
    if (piece.length > 0) vocab[piece] = next++;
  }
  return vocab;
}

function tokenizerOf(vocab) {
  return new Tokenizer({
    version: "1.0",
    truncation: null,
    padding: null,
    added_tokens: [],
    normalizer: {
      type: "BertNormalizer",
      clean_text: true,
      handle_chinese_chars: true,
      strip_accents: true,
      lowercase: true,
    },
    pre_tokenizer: { type: "BertPreTokenizer" },
    post_processor: null,
    decoder: null,
    model: {
      type: "WordPiece",
      unk_token: "[UNK]",
      continuing_subword_prefix: "##",
      max_input_chars_per_word: 100,
      vocab,
    },
  }, {});
}

let tokenizer = null;
const answers = [];
for (const line of readFileSync(0, "latin1").split("\n")) {
  if (line.length === 0) continue;
  const text = Buffer.from(line.slice(2), "hex").toString("utf8");
  if (line.startsWith("V ")) {
    tokenizer = tokenizerOf(vocabOf(text));
  } else if (line.startsWith("T ")) {
    answers.push(tokenizer.encode(text, { add_special_tokens: false }).ids.join(" "));
  } else {
    throw new Error(`bert_oracle: bad request line ${line.slice(0, 40)}`);
  }
}
process.stdout.write(answers.map((a) => a + "\n").join(""));
